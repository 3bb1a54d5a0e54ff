// A console for in-process tests: replies come from a string, everything written is collected.
// Replies are echoed as in a piped session, so Output() reads like the screen.
//
//   support::ScriptedConsole script(support::Replies({"1", "n", ""}));
//   input::RunStartupDialogue(script.console(), pattern, options, readers);
//   EXPECT_EQ(script.Output(), expectedScreen);
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "records/console.h"
#include "tests/support/replies.h"

namespace support {

class ScriptedConsole {
 public:
  explicit ScriptedConsole(std::string_view replies);
  ~ScriptedConsole();
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  records::Console& console() { return console_; }
  // Everything written to the console so far.
  std::string Output();

 private:
  std::FILE* in_;
  std::FILE* out_;
  records::Console console_;
};

}  // namespace support
