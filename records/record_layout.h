// Fixed-column record notation: every text record of stepfit, on the console and in files, is
// described by a layout written in the notation itself, for example
//   RecordLayout kGofLine(R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)");
// A layout is parsed once into a fixed list of items; writing and reading then walk that list.
//
// Items: Iw, Fw.d, Ew.d, Gw.d, Aw, A, Q (input only), nX, Tc, "literal", '/', repeat counts
// (3F8.0) and repeated groups (2(I3,F8.1)). Columns count from 1. Letters may be lower case,
// blanks outside literals are ignored, literals may also be quoted with apostrophes, and a doubled
// quote inside a literal stands for one. Commas separate items; around '/' they may be left out.
//
// Output: a value that does not fit its field is written as w asterisks. Numbers round to nearest
// on the exact stored value, ties away from zero, independent of the locale. When a value item is
// met and no value remains, the statement ends there; literals and positions passed before it are
// still written. When the layout is used up and values remain, the record ends and the layout
// restarts at the last top-level group (or at its beginning when it has none). Columns passed
// over by X and T belong to the record as blanks. Fw.d and Ew.d drop the "0" before the point only
// when the field is too narrow for it; a negative value that rounds to zero keeps its sign
// ("-0.00"); NaN and infinities are asterisks, and so are E exponents beyond two digits and values
// of the wrong kind (a text under F, a real under I). Gw.d writes zero in its fixed form.
//
// Input: a record shorter than the layout reads as if padded with blanks; blanks inside numeric
// fields are ignored; an all-blank field reads as 0; a field without a decimal point takes its
// last d digits as decimals. An exponent may follow as E, D or Q with a signed number, or as a
// bare sign ("1.5+2"). Letters, asterisks and commas in a numeric field make it unreadable
// (BadField): a comma does not end a number early. A float target receives the correctly rounded
// float of the digits read (never by way of a double); a number too large for the target is
// unreadable, one too small for it reads as zero. A statement always takes at least one
// record and skips whatever is left of its last record.
//
// Nothing here allocates: layouts, records and values live in fixed storage.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace records {

// Longest record handled; longer input lines are cut here.
inline constexpr std::size_t kMaxRecordLength = 1024;

// One value handed to a write statement. Floats are widened exactly.
struct RecordValue {
  enum class Kind { Integer, Real, Text };
  Kind kind;
  long long integer = 0;
  double real = 0.0;
  std::string_view text;

  RecordValue() : kind(Kind::Integer) {}  // the integer 0: a slot of a value list filled later
  RecordValue(int value) : kind(Kind::Integer), integer(value) {}
  RecordValue(long long value) : kind(Kind::Integer), integer(value) {}
  RecordValue(float value) : kind(Kind::Real), real(value) {}
  RecordValue(double value) : kind(Kind::Real), real(value) {}
  RecordValue(std::string_view value) : kind(Kind::Text), text(value) {}
  RecordValue(const char* value) : kind(Kind::Text), text(value) {}
};

// One receiving variable of a read statement.
struct RecordTarget {
  enum class Kind { Integer, Real, Wide, Text };
  Kind kind;
  int* integer = nullptr;
  float* real = nullptr;
  double* wide = nullptr;
  std::span<char> text;  // filled and blank-padded to its whole size

  RecordTarget() : kind(Kind::Text) {}  // an empty text: a slot of a target list filled later
  RecordTarget(int& value) : kind(Kind::Integer), integer(&value) {}
  RecordTarget(float& value) : kind(Kind::Real), real(&value) {}
  RecordTarget(double& value) : kind(Kind::Wide), wide(&value) {}
  RecordTarget(std::span<char> value) : kind(Kind::Text), text(value) {}
  template <std::size_t N>
  RecordTarget(std::array<char, N>& value) : kind(Kind::Text), text(value) {}
};

// A layout parsed once. Construction from a malformed layout throws std::invalid_argument naming
// the column of the layout text where parsing failed (a programming error, found by the tests).
class RecordLayout {
 public:
  explicit RecordLayout(std::string_view layoutText);

  enum class ItemKind {
    Integer,
    Fixed,
    Exponent,
    General,
    Text,
    Remaining,
    Skip,
    Tab,
    Literal,
    Slash,
    GroupOpen,
    GroupClose
  };
  struct Item {
    ItemKind kind;
    int width = 0;     // w of Iw, Fw.d, Ew.d, Gw.d, Aw; 0 for A without w; n of nX; c of Tc
    int decimals = 0;  // d
    int repeat = 1;    // repeat count of an item or group
    int literalStart = 0;
    int literalLength = 0;
    int match = -1;  // index of the matching parenthesis of a group
  };
  static constexpr int kMaxItems = 96;
  static constexpr int kMaxLiteralChars = 1024;

  std::span<const Item> items() const { return {items_.data(), static_cast<std::size_t>(itemCount_)}; }
  std::string_view literal(const Item& item) const {
    return {literals_.data() + item.literalStart, static_cast<std::size_t>(item.literalLength)};
  }
  // Index of the item where the layout restarts when values remain after its end.
  int reversionIndex() const { return reversionIndex_; }

 private:
  std::array<Item, kMaxItems> items_{};
  int itemCount_ = 0;
  std::array<char, kMaxLiteralChars> literals_{};
  int literalCount_ = 0;
  int reversionIndex_ = 0;
};

// Receives finished output records, one at a time, without line ends. The records put between
// BeginGroup and EndGroup belong together, and a sink may hand them on at once when the group
// ends (a file writes them in one call); groups nest, and the outermost one counts. Every write
// statement is a group of its own.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void PutRecord(std::string_view record) = 0;
  virtual void BeginGroup() {}
  virtual void EndGroup() {}
};

// A group of records on a sink for as long as it exists.
class RecordGroup {
 public:
  explicit RecordGroup(RecordSink& sink) : sink_(sink) { sink_.BeginGroup(); }
  ~RecordGroup() { sink_.EndGroup(); }
  RecordGroup(const RecordGroup&) = delete;
  RecordGroup& operator=(const RecordGroup&) = delete;

 private:
  RecordSink& sink_;
};

enum class ReadStatus { Ok, EndOfInput, BadField };

// Supplies input records, one at a time, without line ends.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Ok with the next record, or EndOfInput. The view stays valid until the next call.
  virtual ReadStatus NextRecord(std::string_view& record) = 0;
  // Where the records come from, for error reports: "the console" or the file's name.
  virtual std::string_view SourceName() const = 0;
  // Number of records delivered so far (the record number of the last one).
  virtual int RecordNumber() const = 0;
};

// Writes one statement: the values through the layout, as one or more records.
void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values);
void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::initializer_list<RecordValue> values);

// Reads one statement into the targets. Stops at the first record that is missing (EndOfInput) or
// at a field that cannot be read (BadField); targets filled before that keep their values.
ReadStatus ReadRecords(RecordSource& source, const RecordLayout& layout,
                       std::span<const RecordTarget> targets);
ReadStatus ReadRecords(RecordSource& source, const RecordLayout& layout,
                       std::initializer_list<RecordTarget> targets);

// As ReadRecords, but a missing record or a bad field is a fatal input error (throws
// FatalInputError naming the source and the record).
void ReadRecordsOrFail(RecordSource& source, const RecordLayout& layout,
                       std::span<const RecordTarget> targets);
void ReadRecordsOrFail(RecordSource& source, const RecordLayout& layout,
                       std::initializer_list<RecordTarget> targets);

// Formats a single record into a caller's buffer (for texts drawn on plots); returns its length.
// Values left after the first record are not written.
std::size_t FormatRecord(std::span<char> buffer, const RecordLayout& layout,
                         std::initializer_list<RecordValue> values);

}  // namespace records
