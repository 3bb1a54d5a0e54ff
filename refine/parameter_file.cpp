#include "refine/parameter_file.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "records/fatal_input_error.h"
#include "records/text_file.h"
#include "refine/real_records.h"

namespace refine {
namespace {

constexpr int kValuesPerRecord = 8;

// G15.8 writes a value that is not finite as asterisks, which neither reader takes. Such a value
// (a sum of squares or a calculated intensity that overflowed 32 bits) is written as the largest
// 32-bit real of its sign: it reads back, and every listing field shows it as asterisks.
float ReadableReal(float value) {
  if (std::isfinite(value)) return value;
  const float largest = std::numeric_limits<float>::max();
  return value < 0.0f ? -largest : largest;  // a NaN compares false: the positive one
}

void CheckCounts(std::string_view where, int parameterCount, int calculatedCount) {
  if (parameterCount >= 0 && parameterCount <= profile::kMaxParameters && calculatedCount >= 0 &&
      calculatedCount <= kMaxJobPoints) {
    return;
  }
  char detail[96];
  std::snprintf(detail, sizeof detail, "%d parameters and %d calculated points asked for", parameterCount,
                calculatedCount);
  throw records::FatalInputError(records::InputFault::CapacityExceeded, where, detail);
}

}  // namespace

void WriteParameterRecords(records::RecordSink& sink, int parameterCount,
                           const profile::ParameterVector& value, const SlotReals& shift,
                           const SlotReals& esd, float gof, int calculatedCount,
                           const PointReals& calculated) {
  static const records::RecordLayout kParameterRecords("8G15.8");
  RealRecordWriter writer(sink, kParameterRecords, kValuesPerRecord);
  for (int i = 1; i <= parameterCount; ++i) {
    writer.Put(ReadableReal(value[i]));
    writer.Put(ReadableReal(shift[i]));
    writer.Put(ReadableReal(esd[i]));
  }
  writer.Put(ReadableReal(gof));
  for (int i = 1; i <= calculatedCount; ++i) writer.Put(ReadableReal(calculated[i]));
  writer.Finish();
}

void ReadParameterRecords(records::RecordSource& source, int parameterCount, int calculatedCount,
                          ParameterFileContents& contents) {
  static const records::RecordLayout kParameterRecords("8G15.6");
  CheckCounts(source.SourceName(), parameterCount, calculatedCount);
  RealRecordReader reader(source, kParameterRecords, kValuesPerRecord,
                          3 * parameterCount + 1 + calculatedCount);
  for (int i = 1; i <= parameterCount; ++i) {
    contents.value[i] = reader.Get();
    contents.shift[i] = reader.Get();
    contents.esd[i] = reader.Get();
  }
  contents.gof = reader.Get();
  for (int i = 1; i <= calculatedCount; ++i) contents.calculated[i] = reader.Get();
}

void ReadParameterFile(int parameterCount, int calculatedCount, ParameterFileContents& contents) {
  CheckCounts(kParameterFileName, parameterCount, calculatedCount);
  records::TextFileReader file;
  file.OpenOrFail(kParameterFileName);
  ReadParameterRecords(file, parameterCount, calculatedCount, contents);
}

}  // namespace refine
