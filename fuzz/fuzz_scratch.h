// Shared by the text-file fuzz targets: each process works in a scratch directory of its own, the
// input is written there as the file the reader under test opens, and the console reads its
// replies from a file and writes to /dev/null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "records/console.h"

namespace fuzz {

// Creates a fresh directory under the system's temporary directory and makes it the working
// directory; later calls do nothing. Aborts when that is not possible.
void EnterScratchDirectory();

// Creates or replaces a file of the working directory with exactly these bytes.
void WriteScratchFile(const char* name, std::string_view bytes);

// The fuzz input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits text at the first occurrence of separator: head before it, the rest after it. Without
// the separator the head is all of the text and the rest is empty.
void SplitAt(std::string_view text, std::string_view separator, std::string_view& head,
             std::string_view& rest);

// A console whose replies are the given text and whose output is discarded.
class QuietConsole {
 public:
  explicit QuietConsole(std::string_view replies);
  ~QuietConsole();
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
  records::Console& console() { return *console_; }

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  records::Console* console_ = nullptr;
};

// Aborts with the message (the fuzzer then keeps the input) when the condition does not hold.
void Check(bool condition, const char* targetName, const char* what);

}  // namespace fuzz
