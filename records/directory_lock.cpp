/*
 * Both ways of taking the lock meet in Lock, which opens the directory and asks flock for an
 * exclusive hold, blocking or not. The descriptor is stored only on success, so a non-negative
 * descriptor_ marks the lock as held. TakeDirectoryLockInTurn first tries without waiting, so its
 * notice appears before it blocks.
 */
#include "records/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace records {

DirectoryLock::Outcome DirectoryLock::TryTake(const char* directory) { return Lock(directory, false); }

DirectoryLock::Outcome DirectoryLock::Take(const char* directory) { return Lock(directory, true); }

DirectoryLock::Outcome DirectoryLock::Lock(const char* directory, bool wait) {
  // Two opens of one directory count as separate holders, so a waiting retake would block on this
  // object's own earlier lock.
  Release();
  errorNumber_ = 0;
  const int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    errorNumber_ = errno;
    return Outcome::Unavailable;
  }
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  int locked = flock(descriptor, operation);
  while (locked != 0 && errno == EINTR) locked = flock(descriptor, operation);
  if (locked == 0) {
    descriptor_ = descriptor;
    return Outcome::Taken;
  }
  // Saved first, since close may overwrite errno.
  const int reason = errno;
  close(descriptor);
  if (reason == EWOULDBLOCK) return Outcome::HeldElsewhere;
  errorNumber_ = reason;
  return Outcome::Unavailable;
}

// Closing the descriptor lets the lock go.
void DirectoryLock::Release() {
  if (descriptor_ >= 0) close(descriptor_);
  // With -1 a repeated Release, such as the destructor's, cannot close a descriptor number that
  // has since been reused.
  descriptor_ = -1;
}

void TakeDirectoryLockInTurn(DirectoryLock& lock, const char* directory, std::string_view shownName) {
  DirectoryLock::Outcome outcome = lock.TryTake(directory);
  if (outcome == DirectoryLock::Outcome::HeldElsewhere) {
    std::fprintf(stderr, "stepfit: another stepfit is working in %.*s; waiting for it to end\n",
                 static_cast<int>(shownName.size()), shownName.data());
    outcome = lock.Take(directory);
  }
  if (outcome == DirectoryLock::Outcome::Unavailable) {
    ReportUnlockableDirectory(shownName, lock.ErrorNumber());
  }
}

void ReportUnlockableDirectory(std::string_view shownName, int errorNumber) {
  std::fprintf(stderr, "stepfit: %.*s cannot be locked (%s): going on without the lock\n",
               static_cast<int>(shownName.size()), shownName.data(), std::strerror(errorNumber));
}

}  // namespace records
