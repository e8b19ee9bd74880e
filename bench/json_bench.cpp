// Reading Kinesis event payloads: our reader (well-formedness check, then
// typed reading with base64 decoding) next to simdjson's DOM parser on the
// same text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "hosting/hosting.h"
#include "json/base64.h"
#include "json/internal/scan.h"
#include "kinesis/records.h"

namespace {

// A JSON document of about `size` bytes, as stream producers put into
// records.
std::string JsonLikeData(std::size_t size, std::mt19937& rng) {
  static const char* const kWords[] = {"sensor", "temperature", "order",  "customer",     "value",
                                       "status", "ok",          "region", "eu-central-1", "items"};
  std::string out = "{";
  std::uniform_int_distribution<int> word(0, 9);
  std::uniform_int_distribution<int> number(0, 99999);
  while (out.size() + 24 < size) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += kWords[word(rng)];
    out += std::to_string(out.size());
    out += "\":";
    if (number(rng) % 2 == 0) {
      out += std::to_string(number(rng));
    } else {
      out += '"';
      out += kWords[word(rng)];
      out += '"';
    }
  }
  out += '}';
  out.resize(size, ' ');
  return out;
}

std::string MakePayload(int records, std::size_t data_size) {
  std::mt19937 rng(42);
  std::string out = "{\"Records\":[";
  for (int i = 0; i < records; ++i) {
    const std::string data = JsonLikeData(data_size, rng);
    std::string b64;
    json::AppendBase64(b64, std::vector<std::uint8_t>(data.begin(), data.end()));
    if (i > 0) out += ',';
    out +=
        R"({"kinesis":{"kinesisSchemaVersion":"1.0","partitionKey":"pk-)" + std::to_string(i % 97) +
        R"(","sequenceNumber":"4959033827149025660855969253836157109592157598913)" +
        std::to_string(6588898 + i) + R"(","data":")" + b64 +
        R"(","approximateArrivalTimestamp":1709294400.)" + std::to_string(100 + i % 900) +
        R"(},"eventSource":"aws:kinesis","eventVersion":"1.0","eventID":"shardId-000000000006:4959033827149025660855969253836157109592157598913)" +
        std::to_string(6588898 + i) +
        R"(","eventName":"aws:kinesis:record","invokeIdentityArn":"arn:aws:iam::123456789012:role/lambda-kinesis-role","awsRegion":"eu-central-1","eventSourceARN":"arn:aws:kinesis:eu-central-1:123456789012:stream/telemetry"})";
  }
  out += "]}";
  return out;
}

const std::string& Payload(int shape) {
  static const std::string payloads[] = {MakePayload(100, 1024), MakePayload(3000, 1024),
                                         MakePayload(10000, 64)};
  return payloads[shape];
}

const char* const kShapeNames[] = {"100x1KiB", "3000x1KiB", "10000x64B"};

// Reading alone: the payload read into fresh records, as simdjson's parser
// reads it into its document. The records are released outside the timed
// part (simdjson keeps its document's memory for the next parse);
// BM_ReadAndRelease times both.
void BM_ReadPayload(benchmark::State& state) {
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  for (auto _ : state) {
    auto batch = std::make_unique<kinesis::EventBatch>();
    reflect::error err = kinesis::ReadPayload(payload, *batch);
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(*batch);
    state.PauseTiming();
    batch.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReadPayload)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Reading, and releasing the records afterwards, as an invocation does.
void BM_ReadAndRelease(benchmark::State& state) {
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  for (auto _ : state) {
    kinesis::EventBatch batch;
    reflect::error err = kinesis::ReadPayload(payload, batch);
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReadAndRelease)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// What one invocation does with its payload inside a warm process: read it
// and dump the batch to standard output, here /dev/null.
void BM_ReadAndDump(benchmark::State& state) {
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  for (auto _ : state) {
    kinesis::EventBatch batch;
    reflect::error err = kinesis::ReadPayload(payload, batch);
    if (err) state.SkipWithError(err.Error().c_str());
    blurt::Dump(batch);
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReadAndDump)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The well-formedness check alone, the first of the reader's two passes.
void BM_CheckWellFormed(benchmark::State& state) {
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  for (auto _ : state) {
    json::SyntaxError err;
    json::internal::Layout layout;
    if (!json::internal::CheckValid(payload, json::kMaxDepth, err, &layout)) {
      state.SkipWithError(err.Msg.c_str());
    }
    benchmark::DoNotOptimize(layout);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_CheckWellFormed)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_SimdjsonDomParse(benchmark::State& state) {
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  const simdjson::padded_string padded(payload);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_SimdjsonDomParse)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The two side by side within each round: our reading (records released
// untimed), then simdjson's DOM parse of the same payload, so that both are
// timed under the same conditions on a shared machine. Reports the mean time
// of each and their ratio, and the release of the records with the ratio
// that counts it in; the round time is the sum of reading and parsing.
void BM_ReadVsSimdjson(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  const simdjson::padded_string padded(payload);
  simdjson::dom::parser parser;
  Clock::duration ours{}, release{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto batch = std::make_unique<kinesis::EventBatch>();
    reflect::error err = kinesis::ReadPayload(payload, *batch);
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(*batch);
    const auto t1 = Clock::now();
    state.PauseTiming();
    batch.reset();
    release += Clock::now() - t1;
    state.ResumeTiming();
    const auto t2 = Clock::now();
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
    ours += t1 - t0;
    theirs += Clock::now() - t2;
  }
  const auto us = [&state](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["ours_us"] = us(ours);
  state.counters["simdjson_us"] = us(theirs);
  state.counters["ratio"] = us(ours) / us(theirs);
  state.counters["release_us"] = us(release);
  state.counters["ratio_with_release"] = (us(ours) + us(release)) / us(theirs);
}
BENCHMARK(BM_ReadVsSimdjson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

// With KD_BENCH_WRITE_PAYLOADS=DIR set, writes the three payloads to
// DIR/<shape>.json (so that other programs read the same bytes; see
// bench/floor.sh) and exits. Otherwise runs the benchmarks with the
// process's allocator settings, as kinesis-dump makes them at start: the
// reader's output is allocated afresh for every payload, and memory freed by
// one round stays for the next, as it does in a warm function.
int main(int argc, char** argv) {
  if (const char* dir = std::getenv("KD_BENCH_WRITE_PAYLOADS")) {
    for (int shape = 0; shape < 3; ++shape) {
      const std::string path = std::string(dir) + "/" + kShapeNames[shape] + ".json";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      const std::string& payload = Payload(shape);
      if (f == nullptr || std::fwrite(payload.data(), 1, payload.size(), f) != payload.size() ||
          std::fclose(f) != 0) {
        std::perror(path.c_str());
        return 1;
      }
    }
    return 0;
  }
  hosting::TuneMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
