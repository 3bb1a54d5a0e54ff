/*
 * Gives a fuzz process its own temporary working directory, plus the file, console and check
 * helpers that run in it. File names are relative, so EnterScratchDirectory must come before
 * WriteScratchFile or a QuietConsole. A failed setup step or check aborts, which skips the exit
 * handler and leaves the directory behind.
 */
#include "fuzz/fuzz_scratch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {
namespace {

constexpr const char* kRepliesFile = "fuzz-replies.txt";

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

std::string& ScratchPath() {
  static std::string path;
  return path;
}

// Removes the scratch directory and the files the targets wrote into it, at the end of the run.
void RemoveScratchDirectory() {
  const std::string& path = ScratchPath();
  // Steps out of the directory before deleting it; if that fails, the files stay.
  if (path.empty() || chdir("/") != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/stepfit-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  if (chdir(pattern.c_str()) != 0) Fail("chdir");
  // Building the static string before atexit registers the handler makes the handler run before
  // the string is destroyed.
  ScratchPath() = pattern;
  std::atexit(RemoveScratchDirectory);
  entered = true;
}

void WriteScratchFile(const char* name, std::string_view bytes) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) Fail(name);
  // An empty view may carry a null pointer, so fwrite is skipped; the file still exists, empty.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) Fail(name);
  if (std::fclose(file) != 0) Fail(name);
}

void SplitAt(std::string_view text, std::string_view separator, std::string_view& head,
             std::string_view& rest) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    head = text;
    rest = {};
    return;
  }
  // Splitting "4X\n12" at "\n" gives at = 2, head "4X" and rest "12".
  head = text.substr(0, at);
  rest = text.substr(at + separator.size());
}

QuietConsole::QuietConsole(std::string_view replies) {
  WriteScratchFile(kRepliesFile, replies);
  in_ = std::fopen(kRepliesFile, "rb");
  out_ = std::fopen("/dev/null", "wb");
  if (in_ == nullptr || out_ == nullptr) Fail("console streams");
  console_ = new records::Console(in_, out_, false, false);
}

QuietConsole::~QuietConsole() {
  // The console was given both streams, so it goes before they close.
  delete console_;
  std::fclose(in_);
  std::fclose(out_);
}

void Check(bool condition, const char* targetName, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", targetName, what);
    std::abort();
  }
}

}  // namespace fuzz
