/*
 * Makes temporary files and reads them back while they are still being written.
 */
#include "tests/support/temporary_file.h"

#include <gtest/gtest.h>

namespace support {

std::FILE* TemporaryFileHolding(std::string_view text) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return nullptr;
  }
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
  // Back to the start, so that the first read meets the text just written.
  std::rewind(file);
  return file;
}

std::string WrittenSoFar(std::FILE* file) {
  std::fflush(file);
  // The position is the length only while it stands at the end, which the fseek below restores
  // after each call.
  const long end = std::ftell(file);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(file);
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  text.resize(got);
  std::fseek(file, 0, SEEK_END);
  return text;
}

}  // namespace support
