#include "driver/main_driver.h"

#include <memory>

#include "input/startup_dialogue.h"

namespace driver {

void RunMainDriver(const CommandLine& /*commandLine*/, Console& console) {
  auto pattern = std::make_unique<input::PatternStore>();
  input::RunOptions options;
  input::ReaderState readers;
  input::RunStartupDialogue(console, *pattern, options, readers);
}

}  // namespace driver
