/*
 * Leads the user from the banner to a filled pattern store: it clears the store's counts and
 * flags, asks for the input type and runs the loader for it. The loaders for types 1 to 3 ask for
 * names, open the text files and pass them to their readers, whereas type 4 conducts its own
 * questions. The option questions come last, but are skipped after a type-4 frame or when no name
 * is given for type 1. Results go into the caller's pattern, options and reader state.
 */
#include "input/startup_dialogue.h"

#include <algorithm>
#include <string_view>

#include "input/read_type1_file.h"
#include "input/read_type2_file.h"
#include "input/read_type3_file.h"
#include "input/read_type4_frame.h"
#include "records/fatal_input_error.h"
#include "records/record_layout.h"
#include "records/text_file.h"

namespace input {
namespace {

using records::Console;
using records::RecordLayout;

// The values are the menu numbers: AskInputType casts the typed number straight to this type, so
// they must agree with the menu texts and its 1 to 4 check.
enum class InputType { Korbet = 1, Gsas = 2, T9kRaw = 3, PsdFrame = 4 };

std::string_view TextOf(const Text80& text) { return {text.data(), text.size()}; }

// Only the blank character counts. A Text80 still holding its initial zero bytes is not blank, so
// LoadType3 depends on the A80 read to fill an empty reply with blanks.
bool IsBlank(const Text80& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The first character of each text is Fortran carriage control, not part of the message: 0 asks
// for an extra line of space, a blank for normal spacing.
void WriteBanner(Console& console) {
  static const RecordLayout kProgramName(R"("0Step-Scan Data Peak Fitting Program - 09-Aug-95")");
  static const RecordLayout kProfileLine(R"(" Uses pseudo-Voigt function with gamma (fwhm), and eta")");
  static const RecordLayout kEtaLine(R"(" Permitted values of eta between 0.0 - 1.3")");
  static const RecordLayout kVersionLine(R"(" Asymmetry Version with Adjustable Sample Size")");
  console.Write(kProgramName, {});
  console.Write(kProfileLine, {});
  console.Write(kEtaLine, {});
  console.Write(kVersionLine, {});
  console.WriteEmptyRecord();
  console.WriteEmptyRecord();
}

void WriteTypeMenu(Console& console) {
  static const RecordLayout kMenuTitle(R"("0Types of Input Files Supported")");
  // The leading 0 is carriage control again, so the choice offered is 1.
  static const RecordLayout kKorbetLine(R"("01 - Korbet format")");
  static const RecordLayout kGsasLine(R"(" 2 - GSAS format")");
  static const RecordLayout kT9kLine(R"(" 3 - T9K Raw data")");
  static const RecordLayout kPsdLine(R"(" 4 - PSD Binary Frame")");
  static const RecordLayout kBlankLine(R"(" ")");
  static const RecordLayout kEnterType(R"(" Enter Type of File :")");
  console.Write(kMenuTitle, {});
  console.Write(kKorbetLine, {});
  console.Write(kGsasLine, {});
  console.Write(kT9kLine, {});
  console.Write(kPsdLine, {});
  console.Write(kBlankLine, {});
  console.Write(kEnterType, {});
}

// Shows the menu until the reply is one of the four types; end of input stops the program.
InputType AskInputType(Console& console) {
  static const RecordLayout kTypeReply("I5");
  while (true) {
    WriteTypeMenu(console);
    int typeNumber = 0;
    // TryRead hands back a status, so an unreadable reply can show the menu again.
    const records::ReadStatus status = console.TryRead(kTypeReply, {typeNumber});
    // Without this test, input that has ended would repeat the menu forever.
    if (status == records::ReadStatus::EndOfInput) throw records::StopProgram();
    // Both tests guard the cast below: a reply of 0 or 7 matches no InputType and brings the menu
    // back.
    if (status == records::ReadStatus::Ok && typeNumber >= 1 && typeNumber <= 4) {
      return static_cast<InputType>(typeNumber);
    }
  }
}

// A file-name reply read as its typed length and the name; returns the length.
int ReadCountedName(Console& console, Text80& name) {
  // Q has to stand before A80, since it gives the number of characters still unread in the record.
  static const RecordLayout kNameReply("Q,A80");
  int typedLength = 0;
  console.Read(kNameReply, {typedLength, name});
  return typedLength;
}

void ReportFileNotFound(Console& console) { console.Message(" File NOT Found!!"); }

// Korbet format: the esd question once, then file names until one is found with a readable header.
// Returns false when the user typed no name (the store stays empty, no option questions).
bool LoadType1(Console& console, PatternStore& pattern) {
  static const RecordLayout kNamePrompt(R"("$Type name of input file:  ")");
  // Asked outside the loop, so the answer holds for every name tried afterwards.
  pattern.esdsPresent = console.AskNoDefaultYes("$Does the file contain esds (<y>/n)?  ") ? 1 : 0;
  while (true) {
    console.WriteEmptyRecord();
    console.Write(kNamePrompt, {});
    Text80 name{};
    // Leaves before the name is stored; the false result makes RunStartupDialogue skip the option
    // questions.
    if (ReadCountedName(console, name) == 0) return false;
    pattern.fileName = name;
    records::TextFileReader file;
    if (!file.Open(TextOf(pattern.fileName))) {
      ReportFileNotFound(console);
      continue;
    }
    // False means the header was unreadable and the reader has already said so; the loop goes on
    // to another name with a new file object.
    if (ReadType1File(console, file, pattern.esdsPresent == 1, pattern)) return true;
  }
}

// GSAS format: file names until one exists (silently); an empty name stops the program.
void LoadType2(Console& console, PatternStore& pattern) {
  static const RecordLayout kNamePrompt(R"("$Type Name of Input File?   ")");
  while (true) {
    console.Write(kNamePrompt, {});
    Text80 name{};
    if (ReadCountedName(console, name) == 0) throw records::StopProgram();
    pattern.fileName = name;
    records::TextFileReader file;
    if (!file.Open(TextOf(pattern.fileName))) continue;
    ReadType2File(file, pattern);
    // Each intensity in this format is paired with an esd, so the flag cleared at start-up is set
    // without a question.
    pattern.esdsPresent = 1;
    return;
  }
}

// T9K raw data: files joined until a blank name; a missing file goes back to the first prompt.
void LoadType3(Console& console, PatternStore& pattern, ReaderState& readers) {
  static const RecordLayout kFirstPrompt(R"("$Type name of input file:  ")");
  static const RecordLayout kNextPrompt(R"("$Type name of next file: ")");
  static const RecordLayout kNameReply("A80");
  // Chooses only the prompt. Going back to the first prompt does not discard points already read.
  bool askFirst = true;
  while (true) {
    if (askFirst) {
      console.WriteEmptyRecord();
      console.Write(kFirstPrompt, {});
    } else {
      console.Write(kNextPrompt, {});
    }
    Text80 name{};
    console.Read(kNameReply, {name});
    // The only normal way out, also at the first prompt: the point count may then be 0, and the
    // option questions still follow.
    if (IsBlank(name)) return;
    pattern.fileName = name;
    records::TextFileReader file;
    if (!file.Open(TextOf(pattern.fileName))) {
      ReportFileNotFound(console);
      askFirst = true;
      continue;
    }
    // Appends and keeps the monitor reference between files. After a first file of 500 points the
    // next begins at point 501; with a reference of 1000, a record of 300 counts at monitor 2000
    // is stored as 150.
    ReadType3File(console, file, pattern, readers);
    askFirst = false;
  }
}

// The wavelength is asked again while the reply reads as zero (either sign).
float AskWavelength(Console& console) {
  static const RecordLayout kWavelengthPrompt(R"("$What is the wavelength?  ")");
  static const RecordLayout kWavelengthReply("F10.6");
  // Starting from 0 makes the loop ask at least once.
  float wavelength = 0.0f;
  while (wavelength == 0.0f) {
    console.Write(kWavelengthPrompt, {});
    console.Read(kWavelengthReply, {wavelength});
  }
  return wavelength;
}

void AskRunOptions(Console& console, RunOptions& options) {
  static const RecordLayout kZeroPointPrompt(R"("$What is the DORVAT zeropoint?  ")");
  static const RecordLayout kZeroPointReply("F10.6");
  static const RecordLayout kFwhmPrompt(R"("$Give the starting fwhm <0.04>:  ")");
  static const RecordLayout kFwhmReply("F10.6");
  options.peakTableWanted = console.AskYesDefaultNo("$Do you want a .pks file (y/<n>)?  ") ? 1 : 0;
  // Without the peak table, wavelength and zero point keep the values the caller passed in.
  if (options.peakTableWanted == 1) {
    options.wavelength = AskWavelength(console);
    console.Write(kZeroPointPrompt, {});
    console.Read(kZeroPointReply, {options.zeroPointDeg});
  }
  options.steppingOption = console.AskYesDefaultNo("$Do you want the stepping option (y/<n>)?  ") ? 1 : 0;
  console.Write(kFwhmPrompt, {});
  // Stored as typed: a 0, which stands for the default, is not replaced by 0.04 here.
  console.Read(kFwhmReply, {options.startingFwhmDeg});
}

}  // namespace

void RunStartupDialogue(Console& console, PatternStore& pattern, RunOptions& options, ReaderState& readers) {
  // The type-3 reader appends after pointCount, so it must be 0 before any loader runs. The reader
  // state is not reset here.
  pattern.pointCount = 0;
  pattern.stepDeg = 0.0;
  pattern.paddingPointCount = 0;
  pattern.esdsPresent = 0;
  // Cleared up front because two paths below return without asking the options; both flags then
  // read as not wanted.
  options.peakTableWanted = 0;
  options.steppingOption = 0;
  WriteBanner(console);
  switch (AskInputType(console)) {
    case InputType::Korbet:
      // No name was typed: the point count is still 0.
      if (!LoadType1(console, pattern)) return;
      break;
    case InputType::Gsas:
      LoadType2(console, pattern);
      break;
    case InputType::T9kRaw:
      LoadType3(console, pattern, readers);
      break;
    case InputType::PsdFrame:
      // Returns only with a complete frame or by an exception; esdsPresent stays 0, as it does for
      // type 3.
      ReadType4Frame(console, pattern, readers);
      return;
  }
  AskRunOptions(console, options);
}

}  // namespace input
