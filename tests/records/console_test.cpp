/*
 * Pins down the console's dialogue byte by byte: how the first character of a record controls line
 * spacing, how replies are echoed and decoded, and how lost output or exhausted input is reported.
 * ConsoleHarness feeds typed text through a memory stream and collects output in a temporary file,
 * which Output reads back. The cursor's state carries over from one call to the next, so the order
 * of prompts, replies and records in a test decides which newlines are expected.
 */
#include "records/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "records/fatal_input_error.h"

namespace records {
namespace {

// A console over a typed-in input text and an output file whose exact bytes the test inspects.
class ConsoleHarness {
 public:
  explicit ConsoleHarness(std::string typed, bool echo = true, bool terminal = false)
      : typed_(std::move(typed)),
        in_(fmemopen(typed_.data(), typed_.size(), "r")),
        out_(std::tmpfile()),
        console(in_, out_, echo, terminal) {}
  ~ConsoleHarness() {
    std::fclose(in_);
    std::fclose(out_);
  }
  // Flushes first so that buffered bytes are in the file, then reads from the start. Moving back
  // to the end lets later writes append, so a test can call this repeatedly and gets the whole
  // output so far each time.
  std::string Output() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    int c = 0;
    while ((c = std::fgetc(out_)) != EOF) text += static_cast<char>(c);
    std::fseek(out_, 0, SEEK_END);
    return text;
  }
  std::string Reply() {
    std::string_view record;
    EXPECT_EQ(console.NextRecord(record), ReadStatus::Ok);
    return std::string(record);
  }

 private:
  // Members are initialised in declaration order: in_ reads directly from the buffer of typed_,
  // and console takes both streams, so typed_ must come first and console last.
  std::string typed_;
  std::FILE* in_;
  std::FILE* out_;

 public:
  Console console;
};

// The $ keeps the cursor on the prompt's line, and the echoed reply ends that line. The next
// record therefore needs no newline of its own, and Finish supplies the last one.
TEST(ConsoleOutput, PromptReplyThenRecordAddsNoEmptyLine) {
  ConsoleHarness h("abc\n");
  h.console.PutRecord("$Type name of input file:  ");
  EXPECT_EQ(h.Output(), "Type name of input file:  ");  // the cursor stays after the prompt
  EXPECT_EQ(h.Reply(), "abc");
  h.console.PutRecord(" File NOT Found!!");
  h.console.Finish();
  EXPECT_EQ(h.Output(), "Type name of input file:  abc\nFile NOT Found!!\n");
}

// Newlines come before a record rather than after it, so the last line stays open. In the case
// with two empty records, one newline ends the banner, each empty record leaves an empty line and
// the 0 leaves another: four newlines before "menu".
TEST(ConsoleOutput, ControlCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"blank records", {" one", " two"}, "one\ntwo"},
      {"zero leaves an empty line", {" one", "0two"}, "one\n\ntwo"},
      {"zero at the start", {"0two"}, "\ntwo"},
      {"plus overwrites the line", {" Cycle 1", "+Cycle 2", "+Cycle 3"}, "Cycle 1\rCycle 2\rCycle 3"},
      {"plus on a fresh line", {"+text"}, "text"},
      {"empty record then prompt", {" a", "", "$P: "}, "a\n\nP: "},
      {"two empty records", {" banner", "", "", "0menu"}, "banner\n\n\n\nmenu"},
      {"prompt then record", {"$P: ", " next"}, "P: \nnext"},
      {"empty record text", {" "}, ""},
  };
  for (const Case& c : cases) {
    // A new harness for each case, because the cursor position left by one would change the
    // spacing of the next.
    ConsoleHarness h("");
    for (const std::string& record : c.records) h.console.PutRecord(record);
    EXPECT_EQ(h.Output(), c.expected) << c.name;
  }
}

// The echo has already ended the line, so the 0 adds just one newline.
TEST(ConsoleOutput, ZeroRecordAfterAReplyLeavesOneEmptyLine) {
  ConsoleHarness h("1\n");
  h.console.PutRecord("$Enter Type of File :");
  h.Reply();
  h.console.PutRecord("0Types of Input Files Supported");
  EXPECT_EQ(h.Output(), "Enter Type of File :1\n\nTypes of Input Files Supported");
}

// Without $ the record's line counts as complete, so the echoed reply moves to a new line instead
// of following the colon.
TEST(ConsoleOutput, ReplyAfterARecordStartsOnTheNextLine) {
  ConsoleHarness h("5\n");
  h.console.PutRecord(" Enter Type of File :");
  h.Reply();
  h.console.PutRecord(" ok");
  EXPECT_EQ(h.Output(), "Enter Type of File :\n5\nok");
}

TEST(ConsoleOutput, ReplyAfterAnEmptyRecordKeepsTheEmptyLineVisible) {
  ConsoleHarness h("x\n");
  h.console.PutRecord(" text");
  h.console.WriteEmptyRecord();
  h.Reply();
  EXPECT_EQ(h.Output(), "text\n\nx\n");
}

// Message treats no character as control: the leading blank is printed, where PutRecord would
// consume it.
TEST(ConsoleOutput, MessageShowsTheTextAsItStands) {
  ConsoleHarness h("");
  h.console.Message(" File NOT Found!!");
  h.console.Message("plain");
  h.console.Finish();
  EXPECT_EQ(h.Output(), " File NOT Found!!\nplain\n");
}

// The control column counts in the layout but is not printed. 5X therefore shows four blanks, and
// T10 puts the first number field at the ninth printed column.
TEST(ConsoleOutput, WriteThroughALayoutUsesTheFirstColumnAsControl) {
  ConsoleHarness h("");
  static const RecordLayout kGof(R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)");
  static const RecordLayout kRow(R"(" LOW BG",T10,3F13.5)");
  h.console.Write(kGof, {1.5});
  h.console.Write(kRow, {1.0, 0.5, 0.25});
  EXPECT_EQ(h.Output(),
            "    LEAST-SQUARES RESULTS: GOF =      1.500\n"
            "LOW BG        1.00000      0.50000      0.25000");
}

TEST(ConsoleOutput, RepliesAreEchoedOnlyWhenAsked) {
  ConsoleHarness echoed("yes\n", true);
  echoed.console.PutRecord("$Q? ");
  echoed.Reply();
  EXPECT_EQ(echoed.Output(), "Q? yes\n");
  ConsoleHarness silent("yes\n", false);
  silent.console.PutRecord("$Q? ");
  silent.Reply();
  silent.console.PutRecord(" next");
  EXPECT_EQ(silent.Output(), "Q? next");  // on a terminal the user's Enter ended the line
}

// On a terminal, Clear sends the cursor home and erases the screen, and the next record starts
// there without a newline. Elsewhere it writes nothing and the usual newline remains.
TEST(ConsoleOutput, ClearOnlyOnATerminal) {
  ConsoleHarness terminal("", true, true);
  terminal.console.PutRecord(" a");
  terminal.console.Clear();
  terminal.console.PutRecord(" b");
  EXPECT_EQ(terminal.Output(),
            "a\x1b[H\x1b[2J"
            "b");
  ConsoleHarness piped("", true, false);
  piped.console.PutRecord(" a");
  piped.console.Clear();
  piped.console.PutRecord(" b");
  EXPECT_EQ(piped.Output(), "a\nb");
}

TEST(ConsoleOutput, FinishEndsAnOpenLineOnlyOnce) {
  ConsoleHarness h("");
  h.console.PutRecord("$prompt");
  h.console.Finish();
  h.console.Finish();
  EXPECT_EQ(h.Output(), "prompt\n");
}

// Output that cannot be written ends the dialogue: every kind of console write reports it, with
// the system's reason.
TEST(ConsoleOutput, OutputThatCannotBeWrittenIsTheLossOfTheConsole) {
  // On Linux, writes to this device fail with ENOSPC. As stdio may buffer, the failure shows
  // inside PutRecord only if the bytes are pushed out before it returns.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    Console console(stdin, full, false, false);
    try {
      console.PutRecord(" a record");
      ADD_FAILURE() << "a record written to a full device";
    } catch (const ConsoleLost& lost) {
      EXPECT_EQ(lost.errorNumber, ENOSPC);
    }
    EXPECT_THROW(console.Message("a message"), ConsoleLost);
    EXPECT_THROW(console.Finish(), ConsoleLost);
  }  // the console goes before its stream
  std::fclose(full);
}

// A carriage return before the newline is removed, an empty line is a valid reply, and a last line
// without a newline still counts. Reaching the end does not raise the record number, which stays
// at 3.
TEST(ConsoleInput, RepliesAreWholeLinesWithoutLineEnds) {
  ConsoleHarness h("first\r\n\nlast", false);
  EXPECT_EQ(h.Reply(), "first");
  EXPECT_EQ(h.Reply(), "");
  EXPECT_EQ(h.Reply(), "last");
  std::string_view record;
  EXPECT_EQ(h.console.NextRecord(record), ReadStatus::EndOfInput);
  EXPECT_EQ(h.console.RecordNumber(), 3);
}

// An empty reply gives a blank, the same result as a reply that begins with one.
TEST(ConsoleInput, AskLetterTakesTheFirstCharacter) {
  ConsoleHarness h("Yes\n\n  n\n");
  EXPECT_EQ(h.console.AskLetter("$Q (Y,<N>):"), 'Y');
  EXPECT_EQ(h.console.AskLetter("$Q (Y,<N>):"), ' ');
  EXPECT_EQ(h.console.AskLetter("$Q (Y,<N>):"), ' ');  // a leading blank is the first character
  EXPECT_EQ(h.Output(), "Q (Y,<N>):Yes\nQ (Y,<N>):\nQ (Y,<N>):  n\n");
}

// AskYesDefaultNo is true just for a first letter y or Y, and AskNoDefaultYes is false just for n
// or N. Anything else, including Enter and " y", gives the default.
TEST(ConsoleInput, YesNoQuestionsChangeOnlyOnTheNonDefaultLetter) {
  struct Case {
    const char* reply;
    bool yesDefaultNo;
    bool noDefaultYes;
  };
  const std::vector<Case> cases{{"", false, true},   {"y", true, true},   {"Y", true, true},
                                {"Yes", true, true}, {"n", false, false}, {"No", false, false},
                                {"x", false, true},  {" y", false, true}};
  for (const Case& c : cases) {
    // The reply is typed twice, once for each question below.
    ConsoleHarness h(std::string(c.reply) + "\n" + c.reply + "\n");
    EXPECT_EQ(h.console.AskYesDefaultNo("$Do you want an asymmetry correction (Y,<N>):"), c.yesDefaultNo)
        << '"' << c.reply << '"';
    EXPECT_EQ(h.console.AskNoDefaultYes("$Does the file contain esds (<y>/n)?  "), c.noDefaultYes)
        << '"' << c.reply << '"';
  }
}

// Q delivers the number of characters typed, and A80 fills the rest of the array with blanks. The
// count is what tells an empty reply from one made of blanks.
TEST(ConsoleInput, QThenAGivesTheTypedLengthAndTheText) {
  ConsoleHarness h("data.gsa\n\n   \n");
  static const RecordLayout kNameReply("Q,A80");
  std::array<char, 80> name{};
  int typed = -1;
  h.console.Read(kNameReply, {typed, name});
  EXPECT_EQ(typed, 8);
  EXPECT_EQ(std::string(name.data(), 8), "data.gsa");
  EXPECT_EQ(name[8], ' ');
  h.console.Read(kNameReply, {typed, name});
  EXPECT_EQ(typed, 0);
  h.console.Read(kNameReply, {typed, name});
  EXPECT_EQ(typed, 3);  // blanks typed are characters typed
}

// 3F8.0 cuts the reply into columns 1-8, 9-16 and 17-24. Blank columns read as 0, and so do those
// beyond the end of a short reply such as "2.5", replacing the earlier values.
TEST(ConsoleInput, TypedNumbersUnderFixedFields) {
  ConsoleHarness h("     1.5               3\n2.5\n154\n");
  static const RecordLayout kThree("3F8.0");
  static const RecordLayout kWavelength("F10.6");
  float a = -1, b = -1, c = -1;
  h.console.Read(kThree, {a, b, c});
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(c, 3.0f);
  h.console.Read(kThree, {a, b, c});
  EXPECT_EQ(a, 2.5f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(c, 0.0f);
  // Without a typed decimal point F10.6 takes the last six digits as decimals, so 154 becomes
  // 0.000154. A typed point overrides this, as 1.5 and 2.5 show above.
  h.console.Read(kWavelength, {a});
  EXPECT_EQ(a, 0.000154f);
}

// No reply had been read, so the report names record 1 as the missing one. Asking again after the
// end fails in the same way.
TEST(ConsoleInput, EndOfInputIsAFatalErrorNamingTheConsole) {
  ConsoleHarness h("", true);
  static const RecordLayout kInteger("I5");
  int value = 0;
  h.console.PutRecord("$What is the wavelength?  ");
  try {
    h.console.Read(kInteger, {value});
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::EndOfInput);
    EXPECT_EQ(error.report(), "**** Input error: end of input at the console, record 1 missing ****");
  }
  // The cursor still stands after the prompt, so a report written now begins on a line of its own.
  h.console.Message("report");
  EXPECT_EQ(h.Output(), "What is the wavelength?  \nreport");
  EXPECT_THROW(h.console.AskLetter("$Again? "), FatalInputError);
}

TEST(ConsoleInput, UnreadableReplyIsFatalButTryReadReportsIt) {
  ConsoleHarness h("abc\nabc\n");
  static const RecordLayout kNumber("F10.6");
  float value = 0;
  EXPECT_EQ(h.console.TryRead(kNumber, {value}), ReadStatus::BadField);
  try {
    h.console.Read(kNumber, {value});
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::UnreadableField);
    EXPECT_NE(error.report().find("the console"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("columns 1-10"), std::string::npos) << error.report();
  }
}

}  // namespace
}  // namespace records
