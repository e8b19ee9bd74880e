// Deaggregation's cost: a batch of 3,000 aggregated records of 10 user
// records each, invoked with the setting off (the batch's dump) and on (the
// batch's dump, then every aggregate decoded and its user records dumped),
// standard output going to /dev/null as in a running function.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "function/handler.h"
#include "hosting/hosting.h"
#include "json/base64.h"
#include "kinesis/aggregation.h"
#include "testsupport/capture.h"

namespace {

using testsupport::NullStdout;

constexpr int kRecords = 3000;
constexpr int kUsersPerRecord = 10;
constexpr std::size_t kUserDataSize = 96;

// The user records of record `r`: small JSON documents, as producers
// aggregate them; every other one with an explicit hash key.
// Their texts are kept in `keep`.
std::vector<kinesis::UserRecord> UserRecords(int r, std::deque<std::string>& keep) {
  std::vector<kinesis::UserRecord> users(kUsersPerRecord);
  for (int u = 0; u < kUsersPerRecord; ++u) {
    const int n = r * kUsersPerRecord + u;
    std::string data = R"({"order":)" + std::to_string(n) + R"(,"customer":"c-)" +
                       std::to_string(n % 977) + R"(","status":"paid","total":)" +
                       std::to_string(n % 1000) + ".99}";
    data.resize(kUserDataSize, ' ');
    users[u].PartitionKey = keep.emplace_back("order-" + std::to_string(n));
    if (u % 2 == 0)
      users[u].ExplicitHashKey =
          std::string_view(keep.emplace_back(std::to_string(n) + "0000000000000000000000"));
    users[u].Data.assign(data.begin(), data.end());
  }
  return users;
}

// The data of the batch's aggregated records.
std::vector<std::vector<std::uint8_t>> Aggregates() {
  std::vector<std::vector<std::uint8_t>> out;
  for (int r = 0; r < kRecords; ++r) {
    std::deque<std::string> keep;
    out.push_back(kinesis::EncodeAggregate(UserRecords(r, keep)));
  }
  return out;
}

std::string MakePayload() {
  const std::vector<std::vector<std::uint8_t>> aggregates = Aggregates();
  std::string out = R"({"Records":[)";
  for (int r = 0; r < kRecords; ++r) {
    std::string b64;
    json::AppendBase64(b64, aggregates[r]);
    const std::string seq =
        "4959033827149025660855969253836157109592157598913" + std::to_string(6588898 + r);
    if (r > 0) out += ',';
    out += R"({"kinesis":{"kinesisSchemaVersion":"1.0","partitionKey":"agg-)" + std::to_string(r) +
           R"(","sequenceNumber":")" + seq + R"(","data":")" + b64 +
           R"(","approximateArrivalTimestamp":1709294400.5},"eventSource":"aws:kinesis",)"
           R"("eventVersion":"1.0","eventID":"shardId-000000000006:)" +
           seq +
           R"(","eventName":"aws:kinesis:record",)"
           R"("invokeIdentityArn":"arn:aws:iam::123456789012:role/lambda-kinesis-role",)"
           R"("awsRegion":"eu-central-1",)"
           R"("eventSourceARN":"arn:aws:kinesis:eu-central-1:123456789012:stream/orders"})";
  }
  out += "]}";
  return out;
}

const hosting::Invocation& Args() {
  static const hosting::Invocation args = [] {
    hosting::Invocation a;
    const std::string payload = MakePayload();
    a.payload.assign(payload.begin(), payload.end());
    a.request_id = "bench";
    a.deadline = std::chrono::system_clock::now() + std::chrono::hours(1);
    return a;
  }();
  return args;
}

// One invocation of the batch: reading, dumping and, when on, deaggregating.
void BM_Invoke(benchmark::State& state) {
  const hosting::Invocation& args = Args();
  const bool on = state.range(0) != 0;
  state.SetLabel(on ? "deaggregate on" : "deaggregate off");
  const hosting::RawHandler handler = hosting::adaptHandler(function::HandlerFor(on));
  NullStdout quiet;
  for (auto _ : state) {
    hosting::InvokeReply reply = hosting::Invoke(handler, args);
    if (reply.Error) state.SkipWithError(reply.Error->Message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args.payload.size()));
}
BENCHMARK(BM_Invoke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both in every round, so that a shared machine's drift touches both alike:
// the mean time of each and their ratio (on / off).
void BM_InvokeOnVsOff(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const hosting::Invocation& args = Args();
  const hosting::RawHandler off = hosting::adaptHandler(function::HandlerFor(false));
  const hosting::RawHandler on = hosting::adaptHandler(function::HandlerFor(true));
  NullStdout quiet;
  Clock::duration off_total{};
  Clock::duration on_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    hosting::InvokeReply a = hosting::Invoke(off, args);
    const auto t1 = Clock::now();
    hosting::InvokeReply b = hosting::Invoke(on, args);
    const auto t2 = Clock::now();
    if (a.Error || b.Error) state.SkipWithError("invocation failed");
    off_total += t1 - t0;
    on_total += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double off_ms = std::chrono::duration<double, std::milli>(off_total).count() / n;
  const double on_ms = std::chrono::duration<double, std::milli>(on_total).count() / n;
  state.counters["off_ms"] = off_ms;
  state.counters["on_ms"] = on_ms;
  state.counters["ratio"] = on_ms / off_ms;
}
BENCHMARK(BM_InvokeOnVsOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone: the 3,000 aggregates into their user records.
void BM_Deaggregate(benchmark::State& state) {
  const std::vector<std::vector<std::uint8_t>> aggregates = Aggregates();
  std::vector<kinesis::UserRecord> users;
  std::size_t bytes = 0;
  for (const auto& a : aggregates)
    bytes += a.size();
  for (auto _ : state) {
    for (const auto& a : aggregates) {
      if (kinesis::Deaggregate(a, users) != kinesis::AggregateStatus::kAggregated) {
        state.SkipWithError("not an aggregate");
      }
      benchmark::DoNotOptimize(users);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Deaggregate)->Unit(benchmark::kMicrosecond);

// A sink that only counts bytes.
class CountingWriter final : public blurt::Writer {
 public:
  void Write(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// Dumping alone: the 3,000 decoded aggregates' user records, as the
// handler dumps them, to a sink that only counts bytes.
void BM_DumpUserRecords(benchmark::State& state) {
  const std::vector<std::vector<std::uint8_t>> data = Aggregates();
  std::vector<kinesis::AggregatedRecord> aggregates(kRecords);
  std::vector<reflect::AnyRef> values;
  for (int r = 0; r < kRecords; ++r) {
    aggregates[r].RecordIndex = r;
    aggregates[r].EventID =
        "shardId-000000000006:49590338271490256608559692538361571095921575989136588898";
    if (kinesis::Deaggregate(data[r], aggregates[r].UserRecords) !=
        kinesis::AggregateStatus::kAggregated) {
      state.SkipWithError("not an aggregate");
    }
    values.push_back(reflect::Ref(aggregates[r]));
  }
  CountingWriter w;
  for (auto _ : state)
    blurt::Config.FdumpValues(w, values);
  state.SetBytesProcessed(static_cast<std::int64_t>(w.bytes()));
}
BENCHMARK(BM_DumpUserRecords)->Unit(benchmark::kMillisecond);

// Hostile: one aggregate of a million of the smallest records (6 bytes
// each, all with one partition key), under a matching digest. Run alone
// under /usr/bin/time for the process's peak memory.
void BM_DeaggregateMillion(benchmark::State& state) {
  constexpr std::size_t kMillion = 1000000;
  std::vector<std::uint8_t> message;
  kinesis::protowire::AppendBytesField(message, 1, std::string_view("pk"));
  std::vector<std::uint8_t> record;
  kinesis::protowire::AppendVarintField(record, 1, 0);
  kinesis::protowire::AppendBytesField(record, 3, std::string_view());
  for (std::size_t i = 0; i < kMillion; ++i)
    kinesis::protowire::AppendBytesField(message, 3, record);
  const std::vector<std::uint8_t> data = kinesis::FrameAggregate(message);
  for (auto _ : state) {
    std::vector<kinesis::UserRecord> users;
    if (kinesis::Deaggregate(data, users) != kinesis::AggregateStatus::kAggregated ||
        users.size() != kMillion) {
      state.SkipWithError("not a million records");
    }
    benchmark::DoNotOptimize(users);
  }
  state.counters["data_MiB"] = static_cast<double>(data.size()) / (1 << 20);
  state.counters["held_MiB"] =
      static_cast<double>(kMillion * sizeof(kinesis::UserRecord)) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DeaggregateMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
