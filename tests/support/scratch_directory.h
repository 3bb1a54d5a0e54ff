// A fresh temporary directory for tests that write files; each test gets its own, so tests may run
// in parallel. Removed with everything in it on destruction, unless the environment variable
// STEPFIT_KEEP_TEST_DIRS is set (then its path is printed to stderr).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// A fresh, empty temporary directory that is removed with everything in it on destruction.
class ScratchDirectory {
 public:
  // Memory: in /dev/shm (a tmpfs) when it can be written, else the temporary directory; for tests
  // that write many files, which a disk's safe replacement of every file would slow down.
  enum class Place { Temporary, Memory };
  explicit ScratchDirectory(Place place = Place::Temporary);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Absolute path of a file in the directory.
  std::string PathOf(std::string_view name) const;
  // Creates or replaces a file with exactly these bytes (no line end is added).
  void WriteFile(std::string_view name, std::string_view contents) const;
  // The file's bytes; fails the current test (and returns "") when it cannot be read.
  std::string ReadFile(std::string_view name) const;
  bool HasFile(std::string_view name) const;
  // The names of everything in the directory (not below it), sorted.
  std::vector<std::string> FileNames() const;
  // Creates a directory (and the directories above it) inside this one.
  void MakeDirectory(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace support
