// Record notation: writing records through a parsed layout (the real numbers: record_number_write).
#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "records/record_layout.h"
#include "records/record_layout_items.h"
#include "records/record_number_write.h"

namespace records {
namespace {

using namespace detail;  // the item types, the shared limits, the layout walker, the real fields

void WriteIntegerField(FieldWriter& field, long long value) {
  std::array<char, 24> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  field.RightAligned(text.data(), static_cast<int>(result.ptr - text.data()));
}

// ---------------------------------------------------------------------------------------------
// Building output records.

// The record under construction: columns passed over by X and T become blanks of the record.
class RecordBuilder {
 public:
  void Start() {
    length_ = 0;
    column_ = 0;
  }
  void MoveTo(int column) {
    column_ = std::clamp(column, 0, kMaxRecordColumns);
    if (column_ > length_) {
      std::fill(text_.data() + length_, text_.data() + column_, ' ');
      length_ = column_;
    }
  }
  int column() const { return column_; }
  // Reserves the next `width` columns (cut at the record's end) and returns where they start.
  char* Reserve(int& width) {
    width = std::min(width, kMaxRecordColumns - column_);
    char* start = text_.data() + column_;
    MoveTo(column_ + width);
    return start;
  }
  void Put(std::string_view text) {
    int width = static_cast<int>(text.size());
    char* start = Reserve(width);
    std::copy(text.data(), text.data() + width, start);
  }
  std::string_view View() const { return {text_.data(), static_cast<std::size_t>(length_)}; }

 private:
  std::array<char, kMaxRecordLength> text_;
  int length_ = 0;
  int column_ = 0;
};

double RealOf(const RecordValue& value) {
  return value.kind == RecordValue::Kind::Integer ? static_cast<double>(value.integer) : value.real;
}

// Writes one value under a value-taking item. A value of the wrong kind shows as asterisks.
void WriteValue(RecordBuilder& record, const Item& item, const RecordValue& value) {
  if (item.kind == ItemKind::Text) {
    const std::string_view text = value.kind == RecordValue::Kind::Text ? value.text : std::string_view("*");
    if (item.width == 0) return record.Put(text);
    // Aw: a shorter value is right-aligned after blanks; a longer one gives its first w characters.
    int width = item.width;
    char* start = record.Reserve(width);
    const int shown = std::min(width, static_cast<int>(text.size()));
    const int lead = std::max(0, item.width - static_cast<int>(text.size()));
    std::fill(start, start + width, ' ');
    for (int i = 0; i < shown && lead + i < width; ++i) start[lead + i] = text[i];
    return;
  }
  if (item.kind == ItemKind::Remaining) return;  // Q has no output form
  std::array<char, kMaxRecordLength> field;
  FieldWriter fieldWriter(field.data(), item.width);
  if (value.kind == RecordValue::Kind::Text) {
    fieldWriter.Stars();
  } else if (item.kind == ItemKind::Integer) {
    if (value.kind == RecordValue::Kind::Integer) {
      WriteIntegerField(fieldWriter, value.integer);
    } else {
      fieldWriter.Stars();
    }
  } else {
    WriteRealField(item.kind, RealOf(value), item.width, item.decimals, field.data(), RealFieldPath::Fast);
  }
  record.Put({field.data(), static_cast<std::size_t>(item.width)});
}

// Carries out an item that takes no value.
void WritePositioningItem(RecordBuilder& record, const RecordLayout& layout, const Item& item) {
  switch (item.kind) {
    case ItemKind::Skip:
      record.MoveTo(record.column() + item.width);
      break;
    case ItemKind::Tab:
      record.MoveTo(item.width - 1);
      break;
    case ItemKind::Literal:
      record.Put(layout.literal(item));
      break;
    default:
      break;
  }
}

// Runs one write statement; `sink` receives each record.
void RunWriteStatement(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values) {
  const RecordGroup statement(sink);
  RecordBuilder record;
  record.Start();
  LayoutWalker walker(layout);
  std::size_t next = 0;
  bool valueSinceRestart = false;
  while (true) {
    const Item* item = walker.Next();
    if (item == nullptr) {
      // A layout without value items cannot take the remaining values: the statement ends.
      if (next >= values.size() || !valueSinceRestart) break;
      sink.PutRecord(record.View());
      record.Start();
      walker.Revert();
      valueSinceRestart = false;
      continue;
    }
    if (TakesValue(item->kind)) {
      if (next >= values.size()) break;
      WriteValue(record, *item, values[next++]);
      valueSinceRestart = true;
    } else if (item->kind == ItemKind::Slash) {
      sink.PutRecord(record.View());
      record.Start();
    } else {
      WritePositioningItem(record, layout, *item);
    }
  }
  sink.PutRecord(record.View());
}

// Keeps the first record of a statement, for FormatRecord.
class FirstRecordSink : public RecordSink {
 public:
  explicit FirstRecordSink(std::span<char> buffer) : buffer_(buffer) {}
  void PutRecord(std::string_view record) override {
    if (taken_) return;
    taken_ = true;
    length_ = std::min(record.size(), buffer_.size());
    std::copy(record.data(), record.data() + length_, buffer_.data());
  }
  std::size_t length() const { return length_; }

 private:
  std::span<char> buffer_;
  bool taken_ = false;
  std::size_t length_ = 0;
};

}  // namespace

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values) {
  RunWriteStatement(sink, layout, values);
}

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::initializer_list<RecordValue> values) {
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
}

std::size_t FormatRecord(std::span<char> buffer, const RecordLayout& layout,
                         std::initializer_list<RecordValue> values) {
  FirstRecordSink sink(buffer);
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
  return sink.length();
}

}  // namespace records
