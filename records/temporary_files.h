// The temporary files being written, kept where a handler of an ending signal (Ctrl-C, SIGTERM,
// a closed terminal) can reach them. Their names sit in fixed buffers and the handler removes them
// with unlink alone, which is async-signal-safe. This list is the one piece of process-wide state
// of the file layer: a signal handler can reach nothing that is passed to it.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace records {

// The signals that end the program at once; their handler removes the listed temporaries.
inline constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// A program ended by a signal exits with this plus the signal number, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

// Makes the kEndingSignals end the program at once with kExitSignalBase + the signal number,
// removing the listed temporaries first; one that was ignored when the program started (nohup, a
// background job of a script) stays ignored. Ignores SIGXFSZ, so that a file-size limit arrives as
// a failed write, and SIGPIPE, so that an output that went away arrives as a failed write. Called
// once at the start of a program, before any file is created.
void InstallEndingSignalHandlers();

// Room for the temporaries open at one time (the engine writes two at once) with some to spare.
inline constexpr int kMaxListedTemporaries = 8;
inline constexpr std::size_t kMaxTemporaryPath = 320;

// Lists a temporary file (a NUL-terminated path shorter than kMaxTemporaryPath). Returns its
// slot, or -1 when every slot is taken or the path is too long: an ending signal then leaves that
// one file behind.
int ListTemporary(const char* path);
// Takes the file off the list (after it was renamed into place or removed); -1 is ignored.
void UnlistTemporary(int slot);
// Removes every listed temporary file. Async-signal-safe: for the handlers of kEndingSignals.
void RemoveListedTemporaries();

// Creates a new file beside the name under a unique temporary name (CreateTemporaryBeside) and
// lists it, the ending signals held in between so that their handler cannot miss it. Returns the
// descriptor and sets slot (-1 when the list is full), or returns -1 with errno set.
int CreateListedTemporary(std::string_view name, char* temporaryPath, std::size_t temporaryPathSize,
                          int& slot);
// Removes a temporary file made by CreateListedTemporary and takes it off the list; slot becomes -1.
void RemoveListedTemporary(const char* temporaryPath, int& slot);

// Holds the ending signals back while it exists, so that their handler never runs while a listing
// holds half a record; a signal that arrives meanwhile is delivered when it goes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace records
