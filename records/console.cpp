#include "records/console.h"

#include <unistd.h>

#include <cerrno>

#include "records/fatal_input_error.h"
#include "records/text_file.h"

namespace records {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

}  // namespace

Console::Console() : Console(stdin, stdout, isatty(fileno(stdin)) == 0, isatty(fileno(stdout)) != 0) {}

Console::Console(std::FILE* in, std::FILE* out, bool echoReplies, bool outputIsTerminal)
    : in_(in), out_(out), echoReplies_(echoReplies), outputIsTerminal_(outputIsTerminal) {}

Console::~Console() { std::fflush(out_); }

void Console::Emit(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

// Output that cannot be written (a closed pipe, a lost terminal) ends the program: the dialogue
// cannot go on unseen.
void Console::Flush() {
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) throw ConsoleLost{errno};
}

// A new line begins unless the cursor already stands at the start of a fresh one.
void Console::BeginNewLine() {
  if (cursor_ != CursorState::FreshLine) Emit("\n");
}

void Console::PutRecord(std::string_view record) {
  if (record.empty()) {
    BeginNewLine();
    cursor_ = CursorState::AfterText;
    Flush();
    return;
  }
  const char control = record.front();
  const std::string_view text = record.substr(1);
  switch (control) {
    case '0':
      BeginNewLine();
      Emit("\n");
      break;
    case '+':
      if (cursor_ != CursorState::FreshLine) Emit("\r");
      break;
    default:  // ' ', '$', and any other character acts as a blank
      BeginNewLine();
      break;
  }
  Emit(text);
  cursor_ = control == '$' ? CursorState::AfterPrompt : CursorState::AfterText;
  Flush();
}

ReadStatus Console::NextRecord(std::string_view& record) {
  // After a record other than a prompt the reply is typed at the start of the next line.
  if (cursor_ == CursorState::AfterText) {
    Emit("\n");
    cursor_ = CursorState::FreshLine;
  }
  Flush();
  std::size_t length = 0;
  // At the end of input the cursor stays where it is, so a report begins on a line of its own.
  if (!ReadTextLine(in_, line_, length)) return ReadStatus::EndOfInput;
  ++repliesRead_;
  record = std::string_view(line_.data(), length);
  if (echoReplies_) {
    Emit(record);
    Emit("\n");
    Flush();
  }
  cursor_ = CursorState::FreshLine;
  return ReadStatus::Ok;
}

void Console::Write(const RecordLayout& layout, std::initializer_list<RecordValue> values) {
  WriteRecords(*this, layout, values);
}

void Console::WriteEmptyRecord() { PutRecord({}); }

// The added blank is the record's control character: the text itself is shown as it stands.
void Console::Message(std::string_view text) {
  BeginNewLine();
  Emit(text);
  cursor_ = CursorState::AfterText;
  Flush();
}

void Console::Read(const RecordLayout& layout, std::initializer_list<RecordTarget> targets) {
  ReadRecordsOrFail(*this, layout, targets);
}

ReadStatus Console::TryRead(const RecordLayout& layout, std::initializer_list<RecordTarget> targets) {
  return ReadRecords(*this, layout, targets);
}

char Console::AskLetter(std::string_view promptRecord) {
  static const RecordLayout kLetterReply("A1");
  std::array<char, 1> letter{};
  PutRecord(promptRecord);
  Read(kLetterReply, {letter});
  return letter[0];
}

bool Console::AskYesDefaultNo(std::string_view promptRecord) {
  const char letter = AskLetter(promptRecord);
  return letter == 'y' || letter == 'Y';
}

bool Console::AskNoDefaultYes(std::string_view promptRecord) {
  const char letter = AskLetter(promptRecord);
  return !(letter == 'n' || letter == 'N');
}

void Console::Clear() {
  if (!outputIsTerminal_) return;
  Emit(kClearScreen);
  cursor_ = CursorState::FreshLine;
  Flush();
}

void Console::Finish() {
  BeginNewLine();
  cursor_ = CursorState::FreshLine;
  Flush();
}

}  // namespace records
