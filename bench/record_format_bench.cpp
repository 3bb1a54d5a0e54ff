// Cost of one real field of the record notation: the layouts that dominate the exchange files and
// the listings (F8.1 intensities of the job file, F19.7 parameter lines, 3F13.5 results records,
// 8G15.8 of the parameter file), each writing a few hundred values of the kind that file holds
// into a sink that keeps nothing. The "field" counter is the time per field.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "bench/bench_noise.h"
#include "records/record_layout.h"

namespace {

constexpr int kValueCount = 800;

class DiscardingSink : public records::RecordSink {
 public:
  void PutRecord(std::string_view record) override { benchmark::DoNotOptimize(record.data()); }
};

// Observed counts as a job file holds them: a background of about 60 under peaks up to 30000,
// rounded to one decimal, stored as floats.
std::vector<records::RecordValue> Intensities() {
  bench::Noise noise(11);
  std::vector<records::RecordValue> values;
  for (int i = 0; i < kValueCount; ++i) {
    const double peak = 30000.0 * std::exp(-0.5 * std::pow((i % 100 - 50) / 6.0, 2));
    const double counts = 60.0 + peak + noise.Next() * std::sqrt(60.0 + peak);
    values.emplace_back(static_cast<float>(std::round(counts * 10.0) / 10.0));
  }
  return values;
}

// Refined parameters, their esds and shifts, the GOF and calculated intensities, as floats: the
// mixture of magnitudes (1e-6 .. 3e4, either sign) that the parameter file and the listings hold.
std::vector<records::RecordValue> RefinedValues() {
  bench::Noise noise(12);
  constexpr double kScales[] = {56.36, 0.10036, 0.47791, 25028.75, 28.44188, 4.866, 0.00104, 1.3e-5};
  std::vector<records::RecordValue> values;
  for (int i = 0; i < kValueCount; ++i) {
    const double scale = kScales[i % 8];
    const double sign = i % 5 == 3 ? -1.0 : 1.0;
    values.emplace_back(static_cast<float>(sign * scale * (1.0 + 0.3 * noise.Uniform())));
  }
  return values;
}

void WriteFields(benchmark::State& state, const char* layoutText,
                 const std::vector<records::RecordValue>& values) {
  const records::RecordLayout layout(layoutText);
  DiscardingSink sink;
  for (auto _ : state) {
    records::WriteRecords(sink, layout, std::span<const records::RecordValue>(values));
  }
  state.counters["field"] = benchmark::Counter(static_cast<double>(state.iterations()) * values.size(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IntensitiesF8_1(benchmark::State& state) { WriteFields(state, "10F8.1", Intensities()); }
void BM_ParameterLineF19_7(benchmark::State& state) { WriteFields(state, "6X,T37,F19.7", RefinedValues()); }
void BM_ResultsRecordF13_5(benchmark::State& state) {
  WriteFields(state, R"(" LOW BG",T10,3F13.5)", RefinedValues());
}
void BM_ParameterFileG15_8(benchmark::State& state) { WriteFields(state, "8G15.8", RefinedValues()); }

BENCHMARK(BM_IntensitiesF8_1);
BENCHMARK(BM_ParameterLineF19_7);
BENCHMARK(BM_ResultsRecordF13_5);
BENCHMARK(BM_ParameterFileG15_8);

}  // namespace

BENCHMARK_MAIN();
