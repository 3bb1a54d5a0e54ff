// How the converters take their files: IN is a regular file, read as stepfit reads its text files;
// an output name is written only when it is free or holds a regular file other than IN, so that a
// device (/dev/null, /dev/stdout), a directory or the input itself is never replaced. Each refusal
// is one line on standard error: "PROGRAM: NAME: reason".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace converter {

// Opens IN for reading; nullptr when it cannot be opened or is not a regular file (said why).
std::FILE* OpenInput(std::string_view program, const std::string& name);

// True when the output name may be replaced: nothing readable stands there (a link to nothing
// counts as free), or a regular file that is not the open input. Otherwise says why.
bool OutputMayBeReplaced(std::string_view program, const std::string& output, std::FILE* input,
                         const std::string& inputName);

}  // namespace converter
