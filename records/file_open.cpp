#include "records/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace records {
namespace {

// A name taken by another file is tried again with new digits this many times.
constexpr int kMaxCreateAttempts = 32;
constexpr mode_t kNewFilePermissions = 0666;  // less the umask, as for any new file
constexpr std::string_view kTemporaryMark = ".part-";
constexpr int kSuffixHexDigits = 16;

// Random bits for a temporary name. Falls back on the clock and the process id where the
// system has no entropy to give: the name is then guessable, but O_EXCL still keeps the create
// from following a link or touching another file.
std::uint64_t UnpredictableBits(int attempt) {
  std::uint64_t bits = 0;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
         (static_cast<std::uint64_t>(getpid()) << 20) ^ static_cast<std::uint64_t>(attempt);
}

void WriteHexDigits(std::uint64_t bits, char* digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < kSuffixHexDigits; ++i) {
    digits[i] = kHex[bits & 0xF];
    bits >>= 4;
  }
}

// Why open gave errno: a name that is a link to nothing is told apart from a name that is absent.
int OpenFailure(const char* path, int errorNumber) {
  struct stat link {};
  if (errorNumber == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) return kDanglingLink;
  return errorNumber;
}

// Why a file that opened cannot be read as one: EISDIR for a directory.
int StatusFailure(const struct stat& status) { return S_ISDIR(status.st_mode) ? EISDIR : kNotARegularFile; }

std::FILE* RegularFileForReading(const char* path, const char* mode, int& failure) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure = OpenFailure(path, errno);
    return nullptr;
  }
  struct stat status {};
  const bool statusRead = fstat(fd, &status) == 0;
  if (!statusRead || !S_ISREG(status.st_mode)) {
    failure = statusRead ? StatusFailure(status) : errno;
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    failure = errno;
    close(fd);
  }
  return file;
}

}  // namespace

std::FILE* OpenRegularFileForReading(const char* path, const char* mode, int* failure) {
  int reason = 0;
  std::FILE* file = RegularFileForReading(path, mode, reason);
  if (failure != nullptr) *failure = reason;
  return file;
}

const char* ReadFailureText(int failure) {
  if (failure == kNotARegularFile) return "not a regular file";
  if (failure == kDanglingLink) return "a link to a file that does not exist";
  return std::strerror(failure);
}

int CreateTemporaryBeside(std::string_view name, char* temporaryPath, std::size_t temporaryPathSize) {
  if (name.size() + kTemporarySuffixLength + 1 > temporaryPathSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(temporaryPath, name.data(), name.size());
  char* mark = temporaryPath + name.size();
  std::memcpy(mark, kTemporaryMark.data(), kTemporaryMark.size());
  char* digits = mark + kTemporaryMark.size();
  digits[kSuffixHexDigits] = '\0';
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    WriteHexDigits(UnpredictableBits(attempt), digits);
    const int fd = open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        kNewFilePermissions);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

}  // namespace records
