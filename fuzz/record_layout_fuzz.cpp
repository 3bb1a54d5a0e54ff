// Fuzz target of the fixed-column record notation: a layout and the records read through it.
//
// Input: the layout text up to the first line end, then the records, written as a text file and
// read back through TextFileReader. A layout that does not parse is an allowed outcome
// (std::invalid_argument). A parsed layout is used three ways: a read statement into targets of
// the kinds its items ask for, a write statement of the values just read, and FormatRecord into
// a small buffer. Written records never exceed the longest record handled, and FormatRecord never
// reports more than its buffer holds.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "records/record_layout.h"
#include "records/text_file.h"

namespace {

using records::RecordLayout;
using records::RecordTarget;
using records::RecordValue;

constexpr const char* kTargetName = "record_layout_fuzz";
constexpr const char* kRecordsFile = "records.txt";
constexpr std::size_t kMaxTargets = 48;
constexpr std::size_t kTextTargetLength = 80;
constexpr std::size_t kFormatBufferLength = 24;

bool TakesValue(RecordLayout::ItemKind kind) {
  using Kind = RecordLayout::ItemKind;
  return kind == Kind::Integer || kind == Kind::Fixed || kind == Kind::Exponent || kind == Kind::General ||
         kind == Kind::Text || kind == Kind::Remaining;
}

// Receiving variables for a read statement: one per value item of the layout, cycled.
struct ReadTargets {
  std::array<int, kMaxTargets> integers{};
  std::array<float, kMaxTargets> reals{};
  std::array<double, kMaxTargets> wides{};
  std::array<std::array<char, kTextTargetLength>, kMaxTargets> texts{};
  std::vector<RecordTarget> targets;
  std::vector<RecordValue> values;

  explicit ReadTargets(const RecordLayout& layout) {
    std::vector<RecordLayout::ItemKind> kinds;
    for (const RecordLayout::Item& item : layout.items()) {
      if (TakesValue(item.kind)) kinds.push_back(item.kind);
    }
    if (kinds.empty()) return;
    for (std::size_t i = 0; i < kMaxTargets; ++i) AddTarget(kinds[i % kinds.size()], i);
  }

  void AddTarget(RecordLayout::ItemKind kind, std::size_t i) {
    using Kind = RecordLayout::ItemKind;
    if (kind == Kind::Integer || kind == Kind::Remaining) {
      targets.emplace_back(integers[i]);
    } else if (kind == Kind::Text) {
      targets.emplace_back(std::span<char>(texts[i]));
    } else if (i % 2 == 0) {
      targets.emplace_back(reals[i]);
    } else {
      targets.emplace_back(wides[i]);
    }
  }

  // The values read, in the same order, as values of a write statement.
  void CollectValues() {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      switch (targets[i].kind) {
        case RecordTarget::Kind::Integer:
          values.emplace_back(integers[i]);
          break;
        case RecordTarget::Kind::Real:
          values.emplace_back(reals[i]);
          break;
        case RecordTarget::Kind::Wide:
          values.emplace_back(wides[i]);
          break;
        case RecordTarget::Kind::Text:
          values.emplace_back(std::string_view(texts[i].data(), texts[i].size()));
          break;
      }
    }
  }
};

class CheckedSink : public records::RecordSink {
 public:
  void PutRecord(std::string_view record) override {
    fuzz::Check(record.size() <= records::kMaxRecordLength, kTargetName, "record longer than the limit");
    ++records_;
  }

 private:
  int records_ = 0;
};

void ExerciseLayout(const RecordLayout& layout) {
  ReadTargets read(layout);
  records::TextFileReader file;
  fuzz::Check(file.Open(kRecordsFile), kTargetName, "records file cannot be opened");
  records::ReadRecords(file, layout, read.targets);
  file.Close();

  read.CollectValues();
  CheckedSink sink;
  records::WriteRecords(sink, layout, read.values);

  std::array<char, kFormatBufferLength> buffer{};
  const std::size_t length = read.values.empty() ? records::FormatRecord(buffer, layout, {})
                                                 : records::FormatRecord(buffer, layout, {read.values[0]});
  fuzz::Check(length <= buffer.size(), kTargetName, "formatted record longer than its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchDirectory();
  std::string_view layoutText, records;
  fuzz::SplitAt(fuzz::AsText(data, size), "\n", layoutText, records);
  fuzz::WriteScratchFile(kRecordsFile, records);
  try {
    const RecordLayout layout(layoutText);
    ExerciseLayout(layout);
  } catch (const std::invalid_argument&) {
    // A malformed layout is refused when it is parsed.
  }
  return 0;
}
