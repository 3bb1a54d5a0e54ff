// The line-oriented text console. Every record written begins with a control character that is
// not shown:
//   ' '  begin a new line          '0'  leave one empty line, then begin a new line
//   '+'  overwrite the current line '$'  begin a new line and leave the cursor after the text
// An empty record shows as an empty line. Beginning a new line where the cursor already stands at
// the start of a fresh line (after a typed reply) adds no empty line. A free-form message gets one
// blank in front of it as its control character.
//
// Replies are whole typed lines read through the C standard input stream only (the plotting
// library reads its own device prompt from the same stream). When standard input is not a
// terminal each reply is echoed with a line end, so that a piped session's transcript reads like
// the screen. The console is cleared with the terminal's clear sequence only on a terminal.
//
// End of input and unreadable replies are fatal input errors (FatalInputError) unless the caller
// uses the status-returning reads. Output that cannot be written throws ConsoleLost.
#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "records/record_layout.h"

namespace records {

class Console : public RecordSink, public RecordSource {
 public:
  // in/out default to stdin/stdout; echoReplies and clearScreen are decided from isatty when not given.
  Console();
  Console(std::FILE* in, std::FILE* out, bool echoReplies, bool outputIsTerminal);
  ~Console() override;

  // RecordSink: one record, control character first (or empty).
  void PutRecord(std::string_view record) override;
  // RecordSource: the next typed line (a reply). Ends the current prompt line.
  ReadStatus NextRecord(std::string_view& record) override;
  std::string_view SourceName() const override { return "the console"; }
  int RecordNumber() const override { return repliesRead_; }

  // Writes records through a layout; each record's first column is its control character.
  void Write(const RecordLayout& layout, std::initializer_list<RecordValue> values);
  void WriteEmptyRecord();
  // Free-form message: one blank is added in front of the text as its control character.
  void Message(std::string_view text);

  // Reads one reply through a layout; end of input or a bad field is a fatal input error.
  void Read(const RecordLayout& layout, std::initializer_list<RecordTarget> targets);
  // As Read, returning the status instead of failing (for questions with handling of their own).
  ReadStatus TryRead(const RecordLayout& layout, std::initializer_list<RecordTarget> targets);

  // Writes a prompt record ("$..." quoted whole) and reads the first character of the reply (A1).
  // Returns the character, or ' ' for an empty reply.
  char AskLetter(std::string_view promptRecord);
  // True when the first character of the reply is yes (y or Y): for "(Y,<N>)" and "(y/<n>)".
  bool AskYesDefaultNo(std::string_view promptRecord);
  // False only when the first character is n or N: for "(<Y>,N)" and "(<y>/n)".
  bool AskNoDefaultYes(std::string_view promptRecord);

  void Clear();
  // Ends the current line if one is open, and flushes; called before the program ends.
  void Finish();
  // Pushes the written text out; output that cannot be written throws ConsoleLost.
  void Flush();

 private:
  enum class CursorState { FreshLine, AfterText, AfterPrompt };
  void BeginNewLine();
  void Emit(std::string_view text);

  std::FILE* in_;
  std::FILE* out_;
  bool echoReplies_;
  bool outputIsTerminal_;
  CursorState cursor_ = CursorState::FreshLine;
  int repliesRead_ = 0;
  std::array<char, kMaxRecordLength + 2> line_{};
};

}  // namespace records
