// The formatted-print facility's cost per call: a typical Sprintf of a few
// scalars and a small record, and %v over a map of records (the value walk
// and the ordering of map keys).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "strfmt/strfmt.h"

namespace benchtypes {

struct Reading {
  std::string Sensor;
  std::int64_t Count = 0;
  double Ratio = 0;
  bool Ok = false;
};
REFLECT_RECORD(benchtypes, Reading, (), (Sensor, Count, Ratio, Ok))

}  // namespace benchtypes

namespace {

// Runs `print` once per iteration and reports the bytes it makes.
template <class Print>
void MeasurePrint(benchmark::State& state, Print print) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = print();
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SprintfMixedVerbs(benchmark::State& state) {
  const std::string name = "sensor-17";
  const std::int64_t count = -123456;
  const std::string note = "temp \"high\"\n";
  const std::uint32_t id = 0xdeadbeef;
  const benchtypes::Reading reading{"sensor-17", 42, 21.5, true};
  MeasurePrint(state,
               [&] { return strfmt::Sprintf("%v %d %q %x %+v", name, count, note, id, reading); });
}
BENCHMARK(BM_SprintfMixedVerbs);

void BM_SprintfMapOfRecords(benchmark::State& state) {
  std::unordered_map<std::string, benchtypes::Reading> readings;
  for (int i = 0; i < 100; ++i) {
    readings["sensor-" + std::to_string(i * 7919 % 1000)] = {"s" + std::to_string(i), i * 1000 - 50,
                                                             i / 7.0, i % 2 == 0};
  }
  MeasurePrint(state, [&] { return strfmt::Sprintf("%v", readings); });
}
BENCHMARK(BM_SprintfMapOfRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
