/*
 * Joins a console to two temporary files, one holding the replies and one collecting the output.
 * The files are opened before console_ is built on them and closed in the destructor.
 */
#include "tests/support/scripted_console.h"

#include "tests/support/temporary_file.h"

namespace support {

ScriptedConsole::ScriptedConsole(std::string_view replies)
    : in_(TemporaryFileHolding(replies)),
      out_(TemporaryFileHolding({})),
      console_(in_, out_, /*echoReplies=*/true, /*outputIsTerminal=*/false) {}

ScriptedConsole::~ScriptedConsole() {
  std::fflush(out_);
  if (in_ != nullptr) std::fclose(in_);
  if (out_ != nullptr) std::fclose(out_);
}

std::string ScriptedConsole::Output() { return WrittenSoFar(out_); }

}  // namespace support
