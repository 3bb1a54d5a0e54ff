// Reference files compared byte for byte. With the environment variable STEPFIT_REGENERATE_GOLDEN
// set, the produced text is written as the reference instead; regenerate only on purpose, then
// read the diff.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Compares produced with the file goldenDirectory/goldenName (or writes it when regenerating).
// what names the produced file in the failure message.
void ExpectMatchesGolden(std::string_view produced, const std::string& goldenDirectory,
                         const std::string& goldenName, std::string_view what);

}  // namespace support
