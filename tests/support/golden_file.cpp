/*
 * Compares produced text byte for byte with a stored file, or overwrites that file when
 * STEPFIT_REGENERATE_GOLDEN is set, even to 0.
 */
#include "tests/support/golden_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace support {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void ExpectMatchesGolden(std::string_view produced, const std::string& goldenDirectory,
                         const std::string& goldenName, std::string_view what) {
  const std::string golden = goldenDirectory + "/" + goldenName;
  // A golden file that cannot be opened reads as an empty string, which empty output would
  // otherwise match.
  ASSERT_FALSE(produced.empty()) << what << " was not written";
  if (std::getenv("STEPFIT_REGENERATE_GOLDEN") != nullptr) {
    // The temporary stream closes at the semicolon, so the read below sees everything.
    std::ofstream(golden, std::ios::binary) << produced;
    EXPECT_EQ(ReadWhole(golden), produced) << "cannot write " << golden;
    return;
  }
  EXPECT_EQ(produced, ReadWhole(golden)) << what << " differs from " << golden;
}

}  // namespace support
