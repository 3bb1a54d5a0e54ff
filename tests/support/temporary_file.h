// Anonymous temporary files (std::tmpfile) that stand in for a console's input and output in
// in-process tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace support {

// A temporary file holding text, positioned at its start; fails the current test (and returns
// nullptr) when none can be made.
std::FILE* TemporaryFileHolding(std::string_view text);

// Everything written to a file open for update so far; the position is left at its end, so
// writing goes on after it.
std::string WrittenSoFar(std::FILE* file);

}  // namespace support
