// How the program opens files by name. For reading: regular files only, opened without blocking,
// so that a device (/dev/zero), a named pipe or a directory is refused at once, as a missing file
// is. For writing: a new file created exclusively beside the name under a unique temporary name,
// which never follows a link and never touches an existing file; the caller renames it over the
// name, so a link standing at the name is replaced and whatever it pointed to stays untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace records {

// Why a file could not be opened for reading: an errno value (ENOENT: there is no file of that
// name; EISDIR: a directory), or one of these, which the system has no errno for.
inline constexpr int kNotARegularFile = -1;  // a device, a named pipe, a socket
inline constexpr int kDanglingLink = -2;     // a link whose target does not exist

// Opens a regular file for reading with the stdio mode ("r" or "rb"); a link to one is followed.
// nullptr when it cannot be opened or is not a regular file; failure, when given, then holds why.
std::FILE* OpenRegularFileForReading(const char* path, const char* mode, int* failure = nullptr);

// The reason of a failure of OpenRegularFileForReading as text: "not a regular file", "a link to a
// file that does not exist", or the system's text of an errno value ("Permission denied").
const char* ReadFailureText(int failure);

// What a temporary name adds to the name: ".part-" and 16 hex digits.
inline constexpr std::size_t kTemporarySuffixLength = 22;

// Creates a new empty file for writing beside the named one: "name.part-" followed by 16 random
// hex digits, opened with O_CREAT|O_EXCL|O_NOFOLLOW and the usual permissions (0666 less the
// umask). Fills temporaryPath (NUL-terminated) and returns the descriptor, or -1 with errno set.
// The path buffer must hold the name plus kTemporarySuffixLength + 1 bytes.
int CreateTemporaryBeside(std::string_view name, char* temporaryPath, std::size_t temporaryPathSize);

}  // namespace records
