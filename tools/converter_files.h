// How the converters take their files: IN is a regular file, read as stepfit reads its text files;
// an output name is written only when it is free or holds a regular file other than IN, so that a
// device (/dev/null), a link (/dev/stdout), a directory or the input itself is never replaced. Each refusal
// is one line on standard error: "PROGRAM: NAME: reason" or "PROGRAM: IN line N: reason".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "input/read_text_pattern.h"

namespace converter {

// Opens IN (a regular file only), refuses every output name that must not be replaced (empty
// names are skipped), and reads IN with input::ReadTextPattern and input::CheckEvenRisingSteps,
// as stepfit reads a text pattern named on its command line. False when anything was refused; the
// reason has been written.
bool ReadInputPattern(std::string_view program, const std::string& input,
                      std::span<const std::string> outputs, input::TextPattern& pattern);

}  // namespace converter
