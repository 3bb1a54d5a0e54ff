// The lock of a directory: one holder at a time, a wait that ends when the holder lets go, no file
// made for it, and no program started by the holder keeping it.
#include "records/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/scratch_directory.h"

namespace records {
namespace {

using Outcome = DirectoryLock::Outcome;

bool IsEmpty(const support::ScratchDirectory& directory) {
  return std::filesystem::is_empty(directory.path());
}

TEST(DirectoryLock, OneHolderAtATimeAndNoFileForIt) {
  support::ScratchDirectory directory;
  DirectoryLock first;
  DirectoryLock second;
  ASSERT_EQ(first.TryTake(directory.path().c_str()), Outcome::Taken);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(second.TryTake(directory.path().c_str()), Outcome::HeldElsewhere);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_TRUE(IsEmpty(directory));
  first.Release();
  EXPECT_EQ(second.TryTake(directory.path().c_str()), Outcome::Taken);
  EXPECT_EQ(first.TryTake(directory.path().c_str()), Outcome::HeldElsewhere);
}

TEST(DirectoryLock, TakeWaitsUntilTheHolderLetsGo) {
  support::ScratchDirectory directory;
  DirectoryLock holder;
  ASSERT_EQ(holder.TryTake(directory.path().c_str()), Outcome::Taken);
  std::atomic<bool> taken = false;
  DirectoryLock waiter;
  std::thread waiting([&] {
    EXPECT_EQ(waiter.Take(directory.path().c_str()), Outcome::Taken);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken) << "taken while another held the lock";
  holder.Release();
  waiting.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(waiter.IsHeld());
}

TEST(DirectoryLock, WhatIsNotADirectoryCannotBeLocked) {
  support::ScratchDirectory directory;
  directory.WriteFile("file", "x");
  const struct {
    std::string path;
    int errorNumber;
  } cases[] = {{directory.PathOf("file"), ENOTDIR}, {directory.PathOf("absent"), ENOENT}};
  for (const auto& c : cases) {
    DirectoryLock lock;
    EXPECT_EQ(lock.TryTake(c.path.c_str()), Outcome::Unavailable) << c.path;
    EXPECT_EQ(lock.ErrorNumber(), c.errorNumber) << c.path;
    EXPECT_FALSE(lock.IsHeld());
  }
}

// A program that the holder starts and that outlives the lock's release does not keep it.
TEST(DirectoryLock, AProgramStartedByTheHolderDoesNotKeepIt) {
  support::ScratchDirectory directory;
  DirectoryLock holder;
  ASSERT_EQ(holder.TryTake(directory.path().c_str()), Outcome::Taken);
  // The end of a pipe closed on exec tells when the child has started its program.
  int started[2];
  ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  close(started[1]);
  char byte = 0;
  EXPECT_EQ(read(started[0], &byte, 1), 0);
  close(started[0]);
  holder.Release();
  DirectoryLock next;
  EXPECT_EQ(next.TryTake(directory.path().c_str()), Outcome::Taken);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A lock taken again, here or elsewhere, lets the directory held before go.
TEST(DirectoryLock, TakingAnotherDirectoryLetsTheFirstGo) {
  support::ScratchDirectory first;
  support::ScratchDirectory second;
  DirectoryLock lock;
  ASSERT_EQ(lock.TryTake(first.path().c_str()), Outcome::Taken);
  ASSERT_EQ(lock.TryTake(second.path().c_str()), Outcome::Taken);
  DirectoryLock other;
  EXPECT_EQ(other.TryTake(first.path().c_str()), Outcome::Taken);
  EXPECT_EQ(other.TryTake(second.path().c_str()), Outcome::HeldElsewhere);
}

void IgnoreSignal(int) {}

// A signal whose handler does not restart the call interrupts the wait, which goes on waiting.
TEST(DirectoryLock, ASignalDuringTheWaitDoesNotEndIt) {
  struct sigaction interrupting {};
  interrupting.sa_handler = IgnoreSignal;  // no SA_RESTART: flock returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);
  support::ScratchDirectory directory;
  DirectoryLock holder;
  ASSERT_EQ(holder.TryTake(directory.path().c_str()), Outcome::Taken);
  std::atomic<bool> returned = false;
  DirectoryLock waiter;
  Outcome outcome = Outcome::Unavailable;
  std::thread waiting([&] {
    outcome = waiter.Take(directory.path().c_str());
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pthread_kill(waiting.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned) << "the signal ended the wait";
  holder.Release();
  waiting.join();
  EXPECT_EQ(outcome, Outcome::Taken);
  sigaction(SIGUSR1, &previous, nullptr);
}

// A directory that cannot be locked is said, with the reason, and the caller goes on.
TEST(DirectoryLock, ADirectoryThatCannotBeLockedInTurnIsReported) {
  support::ScratchDirectory directory;
  directory.WriteFile("file", "x");
  DirectoryLock lock;
  ::testing::internal::CaptureStderr();
  TakeDirectoryLockInTurn(lock, directory.PathOf("file").c_str(), "file");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stepfit: file cannot be locked (Not a directory): going on without the lock\n");
  EXPECT_FALSE(lock.IsHeld());
}

}  // namespace
}  // namespace records
