#include "records/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "records/file_open.h"
#include "records/text_file.h"

namespace records {
namespace {

static_assert(kMaxTemporaryPath > kMaxFileName + kTemporarySuffixLength,
              "a temporary of any name fits a slot");

struct TemporarySlot {
  volatile sig_atomic_t inUse = 0;
  char path[kMaxTemporaryPath] = {};
};

// Written by the program, read by a signal handler: a slot is marked in use only after its path
// is complete, and a handler sees either the whole path or a free slot.
std::array<TemporarySlot, kMaxListedTemporaries> listedTemporaries;

// Ends the program at once on an ending signal. Files written record by record hold whole
// records only (their writes hold these signals back), so only the listed temporaries are removed;
// only async-signal-safe calls are made here.
extern "C" void EndOnSignal(int signalNumber) {
  RemoveListedTemporaries();
  _exit(kExitSignalBase + signalNumber);
}

void Ignore(int signalNumber) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  sigaction(signalNumber, &ignored, nullptr);
}

}  // namespace

void InstallEndingSignalHandlers() {
  struct sigaction ending {};
  ending.sa_handler = EndOnSignal;
  sigemptyset(&ending.sa_mask);
  for (const int signalNumber : kEndingSignals) sigaddset(&ending.sa_mask, signalNumber);
  for (const int signalNumber : kEndingSignals) {
    struct sigaction atStart {};
    sigaction(signalNumber, nullptr, &atStart);
    if (atStart.sa_handler != SIG_IGN) sigaction(signalNumber, &ending, nullptr);
  }
  Ignore(SIGXFSZ);
  Ignore(SIGPIPE);
}

int ListTemporary(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= kMaxTemporaryPath) return -1;
  for (int slot = 0; slot < kMaxListedTemporaries; ++slot) {
    TemporarySlot& entry = listedTemporaries[slot];
    if (entry.inUse != 0) continue;
    std::memcpy(entry.path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.inUse = 1;
    return slot;
  }
  return -1;
}

void UnlistTemporary(int slot) {
  if (slot < 0 || slot >= kMaxListedTemporaries) return;
  listedTemporaries[slot].inUse = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void RemoveListedTemporaries() {
  for (TemporarySlot& entry : listedTemporaries) {
    if (entry.inUse != 0) unlink(entry.path);
  }
}

int CreateListedTemporary(std::string_view name, char* temporaryPath, std::size_t temporaryPathSize,
                          int& slot) {
  const EndingSignalsHeld held;
  const int fd = CreateTemporaryBeside(name, temporaryPath, temporaryPathSize);
  slot = fd < 0 ? -1 : ListTemporary(temporaryPath);
  return fd;
}

void RemoveListedTemporary(const char* temporaryPath, int& slot) {
  unlink(temporaryPath);
  UnlistTemporary(slot);
  slot = -1;
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
  sigprocmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace records
