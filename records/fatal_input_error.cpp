#include "records/fatal_input_error.h"

#include <cstring>

namespace records {
namespace {

std::string_view FaultText(InputFault fault) {
  switch (fault) {
    case InputFault::UnreadableField:
      return "unreadable value";
    case InputFault::EndOfInput:
      return "end of input";
    case InputFault::MissingFile:
      return "file not found";
    case InputFault::UnreadableFile:
      return "file cannot be read";
    case InputFault::CapacityExceeded:
      return "value beyond capacity";
    case InputFault::DeviceUnavailable:
      return "graphics device unavailable";
    case InputFault::UnwritableFile:
      return "file cannot be written";
  }
  return "input fault";
}

// "**** Output error: VORN.pks cannot be created: Is a directory ****".
std::string ComposeOutputReport(std::string_view file, std::string_view detail) {
  std::string report = "**** Output error: ";
  report += file;
  report += ' ';
  report += detail;
  report += " ****";
  return report;
}

// One line: "**** Input error: end of input at the console, record 3 missing ****", or for a
// file that cannot be opened "**** Input error: file cannot be read: VORN.INP;1: Is a directory ****".
std::string ComposeReport(InputFault fault, std::string_view where, std::string_view detail) {
  constexpr std::string_view kConsole = "the console";
  if (fault == InputFault::UnwritableFile) return ComposeOutputReport(where, detail);
  const bool aboutOpening = fault == InputFault::MissingFile || fault == InputFault::UnreadableFile;
  std::string report = "**** Input error: ";
  report += FaultText(fault);
  if (aboutOpening) {
    report += ": ";
  } else {
    report += where == kConsole ? " at " : " in ";
  }
  report += where;
  if (!detail.empty()) {
    report += aboutOpening ? ": " : ", ";
    report += detail;
  }
  report += " ****";
  return report;
}

}  // namespace

FatalInputError::FatalInputError(InputFault fault, std::string_view where, std::string_view detail)
    : std::runtime_error(ComposeReport(fault, where, detail)), fault_(fault) {}

FatalInputError UnwritableFileError(std::string_view name, std::string_view action, int errorNumber) {
  std::string detail(action);
  detail += ": ";
  detail += std::strerror(errorNumber);
  return FatalInputError(InputFault::UnwritableFile, name, detail);
}

}  // namespace records
