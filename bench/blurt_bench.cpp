// The printer's throughput: bytes of dump output per second for a record
// holding a 1 MiB byte slice, for the same bytes as a text, and for a slice
// of 10,000 small records; and the inline form over a slice of 1,000 small
// records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blurt/blurt.h"

namespace benchtypes {

struct Small {
  std::string Name;
  std::int64_t Count = 0;
  double Ratio = 0;
  bool Ok = false;
};
REFLECT_RECORD(benchtypes, Small, (), (Name, Count, Ratio, Ok))

struct Blob {
  std::string Id;
  std::vector<std::uint8_t> Data;
};
REFLECT_RECORD(benchtypes, Blob, (), (Id, Data))

struct Text {
  std::string Body;
};
REFLECT_RECORD(benchtypes, Text, (), (Body))

}  // namespace benchtypes

namespace {

// Counts bytes and throws them away, as a fast sink would.
class CountingWriter final : public blurt::Writer {
 public:
  void Write(std::string_view s) override { n_ += s.size(); }
  std::size_t n() const { return n_; }

 private:
  std::size_t n_ = 0;
};

std::vector<std::uint8_t> JsonLikeBytes(std::size_t n) {
  static const char kText[] = R"({"device":"sensor-17","temp":21.5,"tags":["a","b"],"ok":true},)";
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(kText[i % (sizeof kText - 1)]);
  return out;
}

// Dumps `value` once per round; the rate is of dump output.
template <class T>
void DumpRounds(benchmark::State& state, const T& value) {
  std::size_t total = 0;
  for (auto _ : state) {
    CountingWriter w;
    blurt::Fdump(w, value);
    total += w.n();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_DumpMiBByteSlice(benchmark::State& state) {
  DumpRounds(state, benchtypes::Blob{"blob-1", JsonLikeBytes(1 << 20)});
}
BENCHMARK(BM_DumpMiBByteSlice)->Unit(benchmark::kMillisecond);

// Quoting: the same 1 MiB as a text.
void BM_DumpMiBText(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = JsonLikeBytes(1 << 20);
  DumpRounds(state, benchtypes::Text{std::string(bytes.begin(), bytes.end())});
}
BENCHMARK(BM_DumpMiBText)->Unit(benchmark::kMillisecond);

void BM_DumpTenThousandRecords(benchmark::State& state) {
  std::vector<benchtypes::Small> records(10000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = {"record-" + std::to_string(i), static_cast<std::int64_t>(rng()),
                  static_cast<double>(rng() % 1000) / 7.0, i % 2 == 0};
  }
  DumpRounds(state, records);
}
BENCHMARK(BM_DumpTenThousandRecords)->Unit(benchmark::kMillisecond);

// The inline form: one print operation over a slice of 1,000 small records,
// each leaf formatted through strfmt.
void BM_SprintfInlineThousandRecords(benchmark::State& state) {
  std::vector<benchtypes::Small> records(1000);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = {"record-" + std::to_string(i), static_cast<std::int64_t>(i * 7919),
                  static_cast<double>(i) / 7.0, i % 2 == 0};
  }
  std::size_t total = 0;
  for (auto _ : state) {
    std::string s = blurt::Sprintf("%+v", records);
    total += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_SprintfInlineThousandRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
