// Reading Kinesis event payloads: our reader (well-formedness check, then
// typed reading with base64 decoding) next to simdjson's DOM parser on the
// same text.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "blurt/blurt.h"
#include "function/handler.h"
#include "hosting/hosting.h"
#include "hosting/log.h"
#include "json/base64.h"
#include "json/internal/scan.h"
#include "json/write.h"
#include "kinesis/records.h"
#include "testsupport/capture.h"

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
  {
    testsupport::NullStdout null;
    for (auto _ : state) {
      kinesis::EventBatch batch;
      reflect::error err = kinesis::ReadPayload(payload, batch);
      if (err) state.SkipWithError(err.Error().c_str());
      blurt::Dump(batch);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReadAndDump)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The batch dumped as the handler dumps it in the JSON log format: cut into
// its run of objects and written to standard output.
void DumpAsJson(const kinesis::EventBatch& batch) {
  hosting::JsonDumpWriter out("8476a536-e9f4-11e8-9739-2dfe598c3fcd",
                              "Root=1-5759e988-bd862e3fe1be46a994272793;Sampled=1");
  blurt::Fdump(out, batch);
  out.WriteTo(STDOUT_FILENO);
}

// The processor time of the calling thread: on a shared machine it counts
// what the thread did, not how long it waited for a processor.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
  }
};

// The page faults of the calling thread so far (minor ones: memory the
// process had not touched, or had given back).
long ThreadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The cost of the JSON log format: in every round, the batch is read and
// dumped in the text format and in the JSON format (taking turns at going
// first), standard output going to /dev/null, and the dump of an already
// read batch is timed alone in both formats. Reports the mean processor
// times and the ratios JSON / text, for the whole invocation and for the
// dump alone, and the page faults of the dump alone in each format.
void BM_TextVsJsonLog(benchmark::State& state) {
  using Clock = ThreadCpuClock;
  const std::string& payload = Payload(static_cast<int>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  testsupport::NullStdout null;
  kinesis::EventBatch read;
  if (reflect::error err = kinesis::ReadPayload(payload, read)) {
    state.SkipWithError(err.Error().c_str());
    return;
  }
  Clock::duration text{}, json{}, text_dump{}, json_dump{};
  long text_faults = 0, json_faults = 0;
  bool text_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool as_text = (turn == 0) == text_first;
      const auto t0 = Clock::now();
      {
        kinesis::EventBatch batch;
        if (reflect::error err = kinesis::ReadPayload(payload, batch)) {
          state.SkipWithError(err.Error().c_str());
        }
        if (as_text) {
          blurt::Dump(batch);
        } else {
          DumpAsJson(batch);
        }
      }
      const long faults = ThreadPageFaults();
      const auto t1 = Clock::now();
      if (as_text) {
        blurt::Dump(read);
      } else {
        DumpAsJson(read);
      }
      const auto t2 = Clock::now();
      (as_text ? text_faults : json_faults) += ThreadPageFaults() - faults;
      (as_text ? text : json) += t1 - t0;
      (as_text ? text_dump : json_dump) += t2 - t1;
    }
    text_first = !text_first;
  }
  const auto ms = [&state](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["text_ms"] = ms(text);
  state.counters["json_ms"] = ms(json);
  state.counters["ratio"] = ms(json) / ms(text);
  state.counters["text_dump_ms"] = ms(text_dump);
  state.counters["json_dump_ms"] = ms(json_dump);
  state.counters["dump_ratio"] = ms(json_dump) / ms(text_dump);
  const auto perDump = [&state](long faults) {
    return static_cast<double>(faults) / static_cast<double>(state.iterations());
  };
  state.counters["text_dump_faults"] = perDump(text_faults);
  state.counters["json_dump_faults"] = perDump(json_faults);
}
BENCHMARK(BM_TextVsJsonLog)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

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

// A batch as a CloudWatch Logs subscription writes it: 100 records, each
// the gzip of one message of 50 log events (JSON lines of about 200 bytes).
const std::string& CloudWatchLogsPayload() {
  static const std::string payload = [] {
    std::mt19937 rng(7);
    std::string out = "{\"Records\":[";
    for (int i = 0; i < 100; ++i) {
      std::string message =
          R"({"messageType":"DATA_MESSAGE","owner":"123456789012","logGroup":"/aws/lambda/checkout",)"
          R"("logStream":"2024/03/01/[$LATEST]0123456789abcdef","subscriptionFilters":["to-kinesis"],)"
          R"("logEvents":[)";
      for (int e = 0; e < 50; ++e) {
        if (e > 0) message += ',';
        std::string line = JsonLikeData(200, rng);
        std::string escaped;
        for (char c : line) {
          if (c == '"') escaped += '\\';
          escaped += c;
        }
        message += R"({"id":")" + std::to_string(38117038466372581 + i * 50 + e) +
                   R"(","timestamp":)" + std::to_string(1709294401000 + e) +
                   R"(,"message":")" + escaped + "\"}";
      }
      message += "]}";
      std::vector<std::uint8_t> gz(compressBound(static_cast<uLong>(message.size())) + 64);
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
      z.next_in = reinterpret_cast<Bytef*>(message.data());
      z.avail_in = static_cast<uInt>(message.size());
      z.next_out = gz.data();
      z.avail_out = static_cast<uInt>(gz.size());
      deflate(&z, Z_FINISH);
      gz.resize(gz.size() - z.avail_out);
      deflateEnd(&z);
      std::string b64;
      json::AppendBase64(b64, gz);
      if (i > 0) out += ',';
      out += R"({"kinesis":{"kinesisSchemaVersion":"1.0","partitionKey":"0f5b7a3c","sequenceNumber":")" +
             std::to_string(495903382714902566 + i) + R"(","data":")" + b64 +
             R"(","approximateArrivalTimestamp":1709294400.5},"eventID":"shardId-000000000000:)" +
             std::to_string(495903382714902566 + i) + R"(","eventName":"aws:kinesis:record"})";
    }
    return out + "]}";
  }();
  return payload;
}

// The function's output modes on each shape (0 to 2, and 3: the CloudWatch
// Logs batch): the time of one invocation (read and dump to /dev/null) and
// the bytes it writes, beside the default's.
void BM_OutputModes(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string& payload = shape == 3 ? CloudWatchLogsPayload() : Payload(shape);
  function::OutputSettings s;
  const char* mode = "default";
  switch (state.range(1)) {
    case 1: s.data = function::DataView::kNone, mode = "metadata"; break;
    case 2: s.maxDataBytes = 64, mode = "data<=64"; break;
    case 3: s.maxOutputBytes = 1 << 20, mode = "output<=1MiB"; break;
    case 4: s.data = function::DataView::kDecoded, mode = "decoded"; break;
    case 5: s.data = function::DataView::kBoth, mode = "both"; break;
    case 6: s.recordLines = true, mode = "lines"; break;
    case 7: s.recordLines = true, s.data = function::DataView::kDecoded, mode = "lines+decoded"; break;
    default: break;
  }
  state.SetLabel(std::string(shape == 3 ? "cloudwatch-logs" : kShapeNames[shape]) + " " + mode);
  function::SetOutputSettings(s);
  hosting::Invocation args;
  args.payload.assign(payload.begin(), payload.end());
  args.deadline = std::chrono::system_clock::now() + std::chrono::minutes(15);
  const hosting::RawHandler handler = hosting::adaptHandler(&function::handler);
  const std::string out =
      testsupport::CaptureStdout([&] { (void)hosting::Invoke(handler, args); });
  {
    testsupport::NullStdout null;
    for (auto _ : state)
      benchmark::DoNotOptimize(hosting::Invoke(handler, args));
  }
  function::SetOutputSettings(function::OutputSettings());
  state.counters["out_bytes"] = static_cast<double>(out.size());
  state.counters["out_per_in"] = static_cast<double>(out.size()) / static_cast<double>(payload.size());
}
BENCHMARK(BM_OutputModes)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// With KD_BENCH_WRITE_PAYLOADS=DIR set, writes the three payloads to
// DIR/<shape>.json (so that other programs read the same bytes; see
// bench/floor.sh) and exits. Otherwise runs the benchmarks with the
// process's allocator settings, as kinesis-dump makes them at start: the
// reader's output is allocated afresh for every payload, and memory freed by
// one round stays for the next, as it does in a warm function.
// Writing a text as a JSON string, by the JSON writer (argument 1: 0) and by
// the log's writer (1), on three texts of 64 KiB (argument 0): JSON-like
// record data (0), log lines full of quotes and line feeds (1), and
// non-ASCII text with a few bytes that are not UTF-8 (2).
void BM_JsonString(benchmark::State& state) {
  std::mt19937 rng(17);
  std::string text;
  switch (state.range(0)) {
    case 0:
      text = JsonLikeData(64 * 1024, rng);
      break;
    case 1:
      while (text.size() < 64 * 1024)
        text += "level=info msg=\"request done\" path=\"C:\\tmp\" status=200\n";
      break;
    default:
      while (text.size() < 64 * 1024)
        text += "gr\xC3\xBC\xC3\x9F dich, \xE2\x82\xAC 12 \xF0\x9F\x98\x80 \xFF caf\xC3\xA9\n";
      break;
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (state.range(1) == 0) {
      json::AppendString(out, text);
    } else {
      hosting::AppendJsonText(out, text);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["out_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_JsonString)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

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
