// The ways a run ends from deep inside the program: a fatal input error (input that cannot be
// read and has no handling of its own, the end of input, a file that must exist and does not, or a
// file that cannot be created or written), Stop (the user's exit key, end of input at the type
// menu, an empty type-2 file name) and the loss of the console (its output cannot be written).
// All are exceptions so that every open file is closed complete while the stack unwinds; the
// program's entry catches them, writes the report of a fatal error, and ends with the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace records {

inline constexpr int kExitStop = 0;
// Output was lost: records that a listing could not take, or the console itself.
inline constexpr int kExitOutputLost = 1;
inline constexpr int kExitFatalInput = 2;
// A fault of the program itself (an exception no part of it handles, memory exhausted): reported
// on the console, the files closed complete.
inline constexpr int kExitInternalError = 70;

enum class InputFault {
  UnreadableField,
  EndOfInput,
  MissingFile,
  UnreadableFile,  // a file that exists but cannot be read; the detail holds the reason
  CapacityExceeded,
  DeviceUnavailable,
  UnwritableFile,  // a file that cannot be created or written; the detail holds the reason
};

class FatalInputError : public std::runtime_error {
 public:
  // where: "the console" or a file name; detail: the record, field or value concerned (may be empty).
  FatalInputError(InputFault fault, std::string_view where, std::string_view detail = {});
  InputFault fault() const { return fault_; }
  // The one-line report written before the program ends, without control character.
  std::string report() const { return what(); }

 private:
  InputFault fault_;
};

// A file that cannot be created or written. action: "cannot be created" or "cannot be written";
// the report ends with the system's reason for errorNumber ("No space left on device").
FatalInputError UnwritableFileError(std::string_view name, std::string_view action, int errorNumber);

// Thrown by Stop: the program ends at once with exit status 0.
class StopProgram {};

// Thrown when the console's output cannot be written (a closed pipe, a lost terminal): nobody can
// see the dialogue any more, so the program ends; errorNumber is the system's reason.
struct ConsoleLost {
  int errorNumber = 0;
};

}  // namespace records
