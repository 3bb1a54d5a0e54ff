// The yardstick of the whole-process benchmark: a trivial C++ program, linked statically, that
// writes one line and ends. What a process start costs on this machine at the least.
#include <cstdio>
#include <string>

int main() {
  const std::string line = "trivial";
  std::puts(line.c_str());
  return 0;
}
