// An exclusive lock on a directory, so that two runs of stepfit never work on one set of exchange
// files at once. The lock is an flock on a descriptor of the directory itself: no file is created,
// and the system lets the lock go when the process ends in any way (a signal and a crash
// included). The descriptor is closed on exec, so a program started later never inherits it.
// A shell script can take the same lock with flock(1) on the directory.
#pragma once

#include <string_view>

namespace records {

class DirectoryLock {
 public:
  enum class Outcome {
    Taken,          // held until Release or the end of the object
    HeldElsewhere,  // another open of the directory holds it (TryTake only)
    Unavailable,    // the directory cannot be opened or locked; ErrorNumber says why
  };

  DirectoryLock() = default;
  ~DirectoryLock() { Release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Takes the lock on the directory, or tells at once that it is held elsewhere.
  Outcome TryTake(const char* directory);
  // Takes the lock on the directory, waiting for as long as it is held elsewhere.
  Outcome Take(const char* directory);
  void Release();
  bool IsHeld() const { return descriptor_ >= 0; }
  // errno of the last Unavailable outcome; 0 when none.
  int ErrorNumber() const { return errorNumber_; }

 private:
  Outcome Lock(const char* directory, bool wait);

  int descriptor_ = -1;
  int errorNumber_ = 0;
};

// For the runs that wait their turn (the refinements): takes the lock on the directory, and while
// another run holds it says so on standard error before it waits. A directory that cannot be
// locked is noted on standard error and the run goes on without the lock. shownName names the
// directory in those lines ("this directory" for the working directory).
void TakeDirectoryLockInTurn(DirectoryLock& lock, const char* directory, std::string_view shownName);

// Notes on standard error that the directory cannot be locked, and why.
void ReportUnlockableDirectory(std::string_view shownName, int errorNumber);

}  // namespace records
