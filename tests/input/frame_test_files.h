// Helpers for the detector-frame tests: a fresh scratch directory per test, and raw frame bytes
// composed block by block, so that a test can state every byte of a broken frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace frame_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh temporary directory, removed with its contents on destruction. With enterDirectory the
// process works inside it until then (for code that opens fixed file names).
class ScratchDir {
 public:
  explicit ScratchDir(bool enterDirectory = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "stepfit-type4-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    if (enterDirectory) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string PathOf(std::string_view name) const { return (path_ / name).string(); }

  void WriteBytes(std::string_view name, const Bytes& bytes) const {
    std::FILE* file = std::fopen(PathOf(name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << PathOf(name);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  void WriteText(std::string_view name, std::string_view text) const {
    WriteBytes(name, Bytes(text.begin(), text.end()));
  }
  Bytes ReadBytes(std::string_view name) const {
    Bytes bytes;
    std::FILE* file = std::fopen(PathOf(name).c_str(), "rb");
    if (file == nullptr) {
      ADD_FAILURE() << "cannot read " << PathOf(name);
      return bytes;
    }
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
      bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return bytes;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Frame bytes built by hand: starts with the K unless told otherwise.
class RawFrame {
 public:
  explicit RawFrame(bool withMarker = true) {
    if (withMarker) bytes_.push_back('K');
  }
  // One block: leading length byte, data, trailing length byte (defaults to the leading one).
  RawFrame& Block(int leading, const Bytes& data, int trailing = -1) {
    bytes_.push_back(static_cast<std::uint8_t>(leading));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.push_back(static_cast<std::uint8_t>(trailing < 0 ? leading : trailing));
    return *this;
  }
  // A whole record in 128-byte continued blocks and one final block.
  RawFrame& Record(const Bytes& data) {
    std::size_t start = 0;
    for (; data.size() - start > 128; start += 128) {
      Block(129,
            Bytes(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start) + 128));
    }
    return Block(static_cast<int>(data.size() - start),
                 Bytes(data.begin() + static_cast<long>(start), data.end()));
  }
  RawFrame& Raw(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  RawFrame& End() {
    bytes_.push_back(130);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes Int32Bytes(std::initializer_list<std::int32_t> values) {
  Bytes bytes;
  for (const std::int32_t value : values) {
    const auto word = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

inline Bytes FloatBytes(float value) {
  std::uint32_t word = 0;
  static_assert(sizeof word == sizeof value);
  std::memcpy(&word, &value, sizeof word);
  return Int32Bytes({static_cast<std::int32_t>(word)});
}

inline Bytes TitleBytes(std::string_view title) {
  Bytes bytes(80, ' ');
  for (std::size_t i = 0; i < title.size() && i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(title[i]);
  return bytes;
}

// Record 2 with the detector two-theta after the three unused fields (zeros).
inline Bytes Record2Bytes(float detectorTwoThetaDeg) {
  Bytes bytes(26, 0);
  const Bytes angle = FloatBytes(detectorTwoThetaDeg);
  bytes.insert(bytes.end(), angle.begin(), angle.end());
  return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace frame_test
