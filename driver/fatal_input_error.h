// The two ways a run ends from deep inside the program: a fatal input error (input that cannot be
// read and has no handling of its own, the end of input, or a file that must exist and does not)
// and Stop (the user's exit key, end of input at the type menu, an empty type-2 file name).
// Both are exceptions so that every open file is closed complete while the stack unwinds; the
// program's entry catches them, writes the report of a fatal error, and ends with the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace driver {

inline constexpr int kExitStop = 0;
inline constexpr int kExitFatalInput = 2;

enum class InputFault { UnreadableField, EndOfInput, MissingFile, CapacityExceeded, DeviceUnavailable };

class FatalInputError : public std::runtime_error {
 public:
  // where: "the console" or a file name; detail: the record, field or value concerned (may be empty).
  FatalInputError(InputFault fault, std::string_view where, std::string_view detail = {});
  InputFault fault() const { return fault_; }
  // The one-line report written before the program ends, without control character.
  const std::string& report() const { return report_; }

 private:
  InputFault fault_;
  std::string report_;
};

// Thrown by Stop: the program ends at once with exit status 0.
class StopProgram {};

}  // namespace driver
