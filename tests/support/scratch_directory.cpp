/*
 * Gives a test its own directory and the file operations inside it. The constructor makes the
 * directory with mkdtemp and stores its name in path_, which the other methods build on through
 * PathOf or use directly; the destructor removes the tree. Failed operations are mostly reported
 * as non-fatal test failures, so the test goes on after them.
 */
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace support {

namespace {

constexpr char kMemoryDirectory[] = "/dev/shm";

std::filesystem::path BaseDirectory(ScratchDirectory::Place place) {
  // Making entries in a directory takes both write and search permission, so both are asked for.
  if (place == ScratchDirectory::Place::Memory && access(kMemoryDirectory, W_OK | X_OK) == 0)
    return kMemoryDirectory;
  return std::filesystem::temp_directory_path();
}

}  // namespace

ScratchDirectory::ScratchDirectory(Place place) {
  // mkdtemp replaces the six X characters in place with a unique ending, so it needs a writable
  // string, and pattern then holds the real name.
  std::string pattern = (BaseDirectory(place) / "stepfit-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // An empty path_ means that the constructor made no directory, so there is nothing to remove.
  if (path_.empty()) return;
  if (std::getenv("STEPFIT_KEEP_TEST_DIRS") != nullptr) {
    std::fprintf(stderr, "kept test directory %s\n", path_.c_str());
    return;
  }
  // The error_code overload reports a file that cannot be removed without throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::PathOf(std::string_view name) const {
  std::string path = path_;
  path.push_back('/');
  path.append(name);
  return path;
}

void ScratchDirectory::WriteFile(std::string_view name, std::string_view contents) const {
  std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!file) ADD_FAILURE() << "cannot write " << PathOf(name);
}

std::string ScratchDirectory::ReadFile(std::string_view name) const {
  std::ifstream file(PathOf(name), std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << PathOf(name);
    return {};
  }
  // Stream buffer iterators take the bytes as they are, white space and line ends included.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScratchDirectory::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets tests compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDirectory::MakeDirectory(std::string_view name) const {
  std::error_code error;
  std::filesystem::create_directories(PathOf(name), error);
  if (error) ADD_FAILURE() << "cannot create " << PathOf(name) << ": " << error.message();
}

// Follows links, so a dangling link counts as missing, and a directory counts as present.
bool ScratchDirectory::HasFile(std::string_view name) const {
  std::error_code ignored;
  return std::filesystem::exists(PathOf(name), ignored);
}

}  // namespace support
