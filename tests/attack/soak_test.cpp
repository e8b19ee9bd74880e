// A long run of the function executable (built with a handler that throws on
// request) under a steady mixed load over several connections: valid events,
// unreadable events, unreadable client contexts and faults. Every reply must
// be the right one, the standard output must hold exactly one whole dump
// block per valid event, never interleaved, resident memory must stay level
// once warmed up, and descriptors and threads must come back once the load
// ends.
//
// KD_SOAK_INVOCATIONS sets the number of invocations (the default is lower
// under sanitizers, which slow every call down many times).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "function.h"
#include "hosting/context.h"
#include "hosting/hosting.h"
#include "json/json.h"
#include "kinesis/records.h"
#include "peer.h"

namespace attack {
namespace {

const std::string kFunctionExe = testsupport::ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);
const std::string kFaultyExe =
    testsupport::ExecutableFromEnv("KD_FAULTY_FUNCTION_EXE", KD_FAULTY_FUNCTION_EXE);

constexpr int kConnections = 8;
// After this many invocations the process counts as warmed up. Under
// AddressSanitizer its allocator takes longer to settle: it fills its
// quarantine of freed memory and its own caches first.
constexpr long kWarmUp = KD_SOAK_WARM_UP;
// Resident memory is sampled every this many invocations, for the record.
constexpr long kSampleEvery = 1000;

long Invocations() {
  const char* v = std::getenv("KD_SOAK_INVOCATIONS");
  long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : KD_SOAK_DEFAULT_INVOCATIONS;
}

// A batch of three records, different from the one-record event.
constexpr std::string_view kThreeRecords =
    R"({"Records":[)"
    R"({"eventID":"shard-1:1","awsRegion":"eu-central-1","kinesis":{"data":"eyJhIjoxfQ==",)"
    R"("partitionKey":"a","sequenceNumber":"1","approximateArrivalTimestamp":1709294400.123}},)"
    R"({"eventID":"shard-1:2","kinesis":{"data":"","partitionKey":"b","sequenceNumber":"2"}},)"
    R"({"eventID":"shard-1:3","eventName":"aws:kinesis:record","kinesis":{"data":"AAEC/w=="}}]})";

// The kinds of invocation the load mixes, in a fixed cycle of 20.
enum class Kind { kOneRecord, kThreeRecords, kSyntaxError, kTypeError, kBadClientContext, kFault };
Kind KindOf(long i) {
  switch (i % 20) {
    case 3:
    case 11:
    case 17:
      return Kind::kThreeRecords;
    case 5:
      return Kind::kSyntaxError;
    case 9:
      return Kind::kTypeError;
    case 7:
    case 14:
      return Kind::kBadClientContext;
    case 19:
      return Kind::kFault;
    default:
      return Kind::kOneRecord;
  }
}

constexpr std::string_view kSyntaxErrorPayload = R"({"Records":)";
constexpr std::string_view kTypeErrorPayload = R"({"Records":[{"awsRegion":5}]})";
constexpr std::string_view kBadClientContext = R"({"Client":)";
// The test function's handler throws for a batch whose first event id is
// "throw".
constexpr std::string_view kThrowPayload = R"({"Records":[{"eventID":"throw"}]})";

hosting::InvokeArgs ArgsFor(Kind kind, long i) {
  hosting::InvokeArgs args;
  switch (kind) {
    case Kind::kOneRecord:
    case Kind::kBadClientContext:
      args = InvokeArgsFor(kOneRecord);
      break;
    case Kind::kThreeRecords:
      args = InvokeArgsFor(kThreeRecords);
      break;
    case Kind::kSyntaxError:
      args = InvokeArgsFor(kSyntaxErrorPayload);
      break;
    case Kind::kTypeError:
      args = InvokeArgsFor(kTypeErrorPayload);
      break;
    case Kind::kFault:
      args = InvokeArgsFor(kThrowPayload);
      break;
  }
  if (kind == Kind::kBadClientContext) args.ClientContext = ToBytes(kBadClientContext);
  args.RequestId = "soak-" + std::to_string(i);
  return args;
}

// The error reply an invocation must get; empty Type for "null".
struct Want {
  std::string message;
  std::string type;
  bool should_exit = false;
};

template <class T>
Want ReaderVerdict(std::string_view text) {
  T scratch;
  reflect::error err = json::Unmarshal(text, scratch);
  if (!err) return {};
  return {err.Error(), hosting::errorTypeName(err), false};
}

// The standard output of `kinesis-dump --event` for `payload`: the dump
// block the function writes for it.
std::string DumpOf(std::string_view payload, const std::string& tag) {
  testsupport::ScratchFile file("soak-" + tag + ".json");
  file.Write(std::string(payload));
  testsupport::RunResult r = testsupport::RunBounded({kFunctionExe, "--event", file.path()},
                                                     testsupport::kBound, {"TZ=UTC"});
  return r.status == 0 ? r.out : std::string();
}

// Reads the child's standard output on a thread until stopped.
class StdoutCollector {
 public:
  explicit StdoutCollector(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~StdoutCollector() { Stop(); }
  StdoutCollector(const StdoutCollector&) = delete;
  StdoutCollector& operator=(const StdoutCollector&) = delete;

  // Waits up to `bound` until `bytes` were read.
  bool WaitFor(std::size_t bytes, milliseconds bound) {
    return testsupport::RetryWithin(bound, milliseconds(5), [&] { return size() >= bytes; });
  }
  void Stop() {
    stop_.store(true);
    Join();
  }
  // Waits until the output ends.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return out_.size();
  }
  // Valid once stopped.
  const std::string& text() const { return out_; }

 private:
  void Run() {
    char buf[1 << 16];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, 50);
      if (rc <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0) return;
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      out_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string out_;
  std::thread thread_;
};

// Splits `out` into the blocks `blocks` (each must be whole, one after
// another); counts each block's occurrences. False at the first byte that
// starts no whole block.
bool CountBlocks(const std::string& out, const std::vector<std::string>& blocks,
                 std::vector<long>& counts, std::size_t& bad_at) {
  counts.assign(blocks.size(), 0);
  std::size_t at = 0;
  while (at < out.size()) {
    bool matched = false;
    for (std::size_t b = 0; b < blocks.size() && !matched; ++b) {
      if (out.compare(at, blocks[b].size(), blocks[b]) == 0) {
        ++counts[b];
        at += blocks[b].size();
        matched = true;
      }
    }
    if (!matched) {
      bad_at = at;
      return false;
    }
  }
  return true;
}

TEST(Soak, MixedLoadOverEightConnectionsStaysCorrectAndLevel) {
  const long total = Invocations();
  ASSERT_GE(total, 2 * kWarmUp);
  std::printf("[ figures  ] %ld invocations over %d connections\n", total, kConnections);

  // What every reply and every dump block must be.
  const std::string one_block = DumpOf(kOneRecord, "one");
  const std::string three_block = DumpOf(kThreeRecords, "three");
  ASSERT_EQ(one_block.rfind("(kinesis.EventBatch) {\n", 0), 0U) << one_block;
  ASSERT_EQ(three_block.rfind("(kinesis.EventBatch) {\n", 0), 0U) << three_block;
  ASSERT_TRUE(one_block.ends_with("\n}\n"));
  ASSERT_TRUE(three_block.ends_with("\n}\n"));
  const Want want_syntax = ReaderVerdict<kinesis::EventBatch>(kSyntaxErrorPayload);
  const Want want_type = ReaderVerdict<kinesis::EventBatch>(kTypeErrorPayload);
  const Want want_context = ReaderVerdict<hosting::ClientInfo>(kBadClientContext);
  ASSERT_EQ(want_syntax.type, "SyntaxError");
  ASSERT_EQ(want_type.type, "UnmarshalTypeError");
  ASSERT_EQ(want_context.type, "SyntaxError");
  const Want want_fault{"the handler gave up", "runtime_error", true};

  RunningFunction fn(kFaultyExe, testsupport::Redirect{testsupport::Redirect::kPipe, {}}, "soak");
  ASSERT_TRUE(fn.ready()) << "the function did not start serving";
  StdoutCollector stdout_reader(fn.child().stdout_fd());
  std::this_thread::sleep_for(milliseconds(200));  // the readiness probe's connection closes
  const ProcessFigures at_start = fn.Figures();

  std::atomic<long> next{0};
  std::atomic<long> done{0};
  std::atomic<long> wrong{0};
  std::atomic<long> faults{0};
  std::mutex mu;
  std::string first_wrong;
  ProcessFigures warmed;
  std::vector<long> rss_series;  // KiB, every kSampleEvery invocations
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  auto note_wrong = [&](long i, const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    if (first_wrong.empty()) first_wrong = "invocation " + std::to_string(i) + ": " + what;
    wrong.fetch_add(1);
  };

  std::vector<std::unique_ptr<Peer>> peers;
  for (int c = 0; c < kConnections; ++c) {
    peers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers.back()->Connect(fn.port()));
  }
  const auto started = Clock::now();
  std::vector<std::thread> load;
  for (int c = 0; c < kConnections; ++c) {
    load.emplace_back([&, c] {
      Peer& peer = *peers[c];
      for (long i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
        if (Clock::now() > deadline) {
          note_wrong(i, "out of time");
          return;
        }
        const Kind kind = KindOf(i);
        Reply reply;
        if (gob::Status err = peer.Call("Function.Invoke", ArgsFor(kind, i), reply)) {
          note_wrong(i, "transport: " + err->text);
          return;
        }
        const Want* want = nullptr;
        switch (kind) {
          case Kind::kSyntaxError:
            want = &want_syntax;
            break;
          case Kind::kTypeError:
            want = &want_type;
            break;
          case Kind::kBadClientContext:
            want = &want_context;
            break;
          case Kind::kFault:
            want = &want_fault;
            break;
          default:
            break;
        }
        const auto& got = reply.invoke;
        if (!reply.header.Error.empty()) {
          note_wrong(i, "call error " + reply.header.Error);
        } else if (want == nullptr) {
          if (got.Error || Text(got.Payload) != "null") {
            note_wrong(i, "want null, got " + Text(got.Payload) +
                              (got.Error ? " error " + got.Error->Message : ""));
          }
        } else if (!got.Error || !got.Payload.empty() || got.Error->Message != want->message ||
                   got.Error->Type != want->type || got.Error->ShouldExit != want->should_exit ||
                   got.Error->StackTrace.has_value() != want->should_exit ||
                   (want->should_exit && got.Error->StackTrace->empty())) {
          note_wrong(i, "want error " + want->type + ": " + want->message + ", got " +
                            (got.Error ? got.Error->Type + ": " + got.Error->Message : "no error"));
        }
        if (kind == Kind::kFault) faults.fetch_add(1);
        const long finished = done.fetch_add(1) + 1;
        if (finished % kSampleEvery == 0 || finished == kWarmUp) {
          const ProcessFigures now = fn.Figures();
          std::lock_guard<std::mutex> lock(mu);
          if (finished == kWarmUp) warmed = now;
          if (finished % kSampleEvery == 0) rss_series.push_back(now.rss_kib);
        }
      }
    });
  }
  for (std::thread& t : load)
    t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const ProcessFigures at_end = fn.Figures();

  EXPECT_EQ(wrong.load(), 0) << first_wrong;
  EXPECT_EQ(done.load(), total);
  EXPECT_TRUE(fn.child().Running()) << "the function died";

  // Memory: level once warmed up.
  ASSERT_GT(warmed.rss_kib, 0);
  EXPECT_LE(at_end.rss_kib, warmed.rss_kib + warmed.rss_kib / 10)
      << "resident memory grew from " << warmed.rss_kib << " KiB to " << at_end.rss_kib << " KiB";
  // The same connections are open as after the warm-up.
  EXPECT_EQ(at_end.fds, warmed.fds);

  // Every valid invocation wrote exactly one whole block.
  long ones = 0;
  long threes = 0;
  for (long i = 0; i < total; ++i) {
    Kind k = KindOf(i);
    if (k == Kind::kOneRecord) ++ones;
    if (k == Kind::kThreeRecords) ++threes;
  }
  const std::size_t want_bytes = static_cast<std::size_t>(ones) * one_block.size() +
                                 static_cast<std::size_t>(threes) * three_block.size();
  EXPECT_TRUE(stdout_reader.WaitFor(want_bytes, milliseconds(20000)));

  // Once the load's connections are gone, descriptors come back to what
  // they were after the warm-up less those connections (the first fault
  // opens the files its reports read, once), and threads to what they were
  // before the load (idle threads end after a while).
  peers.clear();
  const int want_fds = warmed.fds - kConnections;
  ProcessFigures settled;
  (void)testsupport::RetryWithin(std::chrono::seconds(30), milliseconds(100), [&] {
    settled = fn.Figures();
    return settled.fds <= want_fds && settled.threads <= at_start.threads;
  });
  EXPECT_LE(settled.fds, want_fds) << DescribeFds(fn.child().pid());
  EXPECT_LE(settled.threads, at_start.threads);
  EXPECT_TRUE(fn.child().Running()) << "the function died";

  // Ended, the function closes its output: the collector reads to its end.
  ::kill(fn.child().pid(), SIGKILL);
  stdout_reader.Join();
  fn.child().Kill();
  std::vector<long> counts;
  std::size_t bad_at = 0;
  const std::string& out = stdout_reader.text();
  EXPECT_TRUE(CountBlocks(out, {one_block, three_block}, counts, bad_at))
      << "a broken block at byte " << bad_at << ":\n"
      << out.substr(bad_at, 300);
  EXPECT_EQ(counts[0], ones);
  EXPECT_EQ(counts[1], threes);
  const std::string err = fn.Stderr();
  EXPECT_FALSE(HasSanitizerReport(err)) << err;

  std::string series;
  for (long kib : rss_series)
    series += " " + std::to_string(kib / 1024);
  std::printf("[ figures  ] RSS every %ld invocations (MiB):%s\n", kSampleEvery, series.c_str());

  std::printf(
      "[ figures  ] %ld replies checked in %.1f s (%.0f/s), %ld faults; %ld + %ld dump blocks "
      "(%zu bytes) whole\n"
      "[ figures  ] RSS %ld KiB at start, %ld KiB after %ld, %ld KiB at the end (drift %+.1f%%)\n"
      "[ figures  ] fds %d at start, %d after warm-up, %d at the end of the load, %d settled; "
      "threads %d at start, %d after warm-up, %d at the end of the load, %d settled\n",
      done.load(), seconds, static_cast<double>(done.load()) / seconds, faults.load(), counts[0],
      counts[1], out.size(), at_start.rss_kib, warmed.rss_kib, kWarmUp, at_end.rss_kib,
      100.0 * static_cast<double>(at_end.rss_kib - warmed.rss_kib) /
          static_cast<double>(warmed.rss_kib),
      at_start.fds, warmed.fds, at_end.fds, settled.fds, at_start.threads, warmed.threads,
      at_end.threads, settled.threads);
}

}  // namespace
}  // namespace attack
