#include "tests/support/scripted_console.h"

#include <gtest/gtest.h>

namespace support {
namespace {

std::FILE* TemporaryFileHolding(std::string_view text) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return nullptr;
  }
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

}  // namespace

ScriptedConsole::ScriptedConsole(std::string_view replies)
    : in_(TemporaryFileHolding(replies)),
      out_(TemporaryFileHolding({})),
      console_(in_, out_, /*echoReplies=*/true, /*outputIsTerminal=*/false) {}

ScriptedConsole::~ScriptedConsole() {
  std::fflush(out_);
  if (in_ != nullptr) std::fclose(in_);
  if (out_ != nullptr) std::fclose(out_);
}

std::string ScriptedConsole::Output() {
  std::fflush(out_);
  const long end = std::ftell(out_);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(out_);
  const std::size_t got = std::fread(text.data(), 1, text.size(), out_);
  text.resize(got);
  std::fseek(out_, 0, SEEK_END);
  return text;
}

}  // namespace support
