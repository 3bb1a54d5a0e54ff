// Replays the kept inputs of one fuzz target (its seeds and every input that once failed, in
// fuzz/corpus/<target>/) through the target's own entry, in the ordinary and the sanitizer
// builds: a fault found once stays fixed. Built once per target with FUZZ_TARGET_NAME and a
// test suite name of its own, FUZZ_REPLAY_SUITE.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> KeptInputs() {
  const std::filesystem::path directory =
      std::filesystem::path(STEPFIT_SOURCE_DIR) / "fuzz/corpus" / FUZZ_TARGET_NAME;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  return inputs;
}

TEST(FUZZ_REPLAY_SUITE, EveryKeptInputRunsCleanly) {
  const std::vector<std::filesystem::path> inputs = KeptInputs();
  ASSERT_FALSE(inputs.empty()) << "no kept inputs for " << FUZZ_TARGET_NAME;
  for (const std::filesystem::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(input.filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

}  // namespace
