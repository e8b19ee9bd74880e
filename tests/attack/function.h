// A function executable started on a free loopback port for the attack and
// soak tests, and a well-behaved caller that keeps invoking it.
#ifndef TESTS_ATTACK_FUNCTION_H_
#define TESTS_ATTACK_FUNCTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "testsupport/files.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

namespace attack {

using testsupport::DescribeFds;
using testsupport::FiguresOf;
using testsupport::ProcessFigures;

// The one-record sample event, as the runtime would send it.
inline constexpr std::string_view kOneRecord =
    R"({"Records":[{"awsRegion":"us-east-1","eventID":"shard-0:42",)"
    R"("eventName":"aws:kinesis:record","eventSource":"aws:kinesis",)"
    R"("eventSourceARN":"arn:aws:kinesis:us-east-1:000000000000:stream/demo",)"
    R"("eventVersion":"1.0","invokeIdentityArn":"arn:aws:iam::000000000000:role/demo",)"
    R"("kinesis":{"approximateArrivalTimestamp":1428537600.5,"data":"SGVsbG8=",)"
    R"("partitionKey":"pk-1","sequenceNumber":"42","kinesisSchemaVersion":"1.0"}}]})";

// A running function executable serving on a loopback port; killed at the
// end of the test.
class RunningFunction {
 public:
  // Starts `exe` with its standard output going to `out`; its standard
  // error goes to a scratch file. With a `wrapper`, that command line is
  // started with `exe` as its last argument (to start the function under
  // limits, or as another user).
  RunningFunction(const std::string& exe, testsupport::Redirect out, const std::string& tag,
                  const std::vector<std::string>& wrapper = {})
      : stderr_(tag + "-stderr") {
    LimitQuarantine();
    port_ = testsupport::FreePort();
    std::vector<std::string> argv = wrapper;
    argv.push_back(exe);
    child_ =
        testsupport::Child::Start(argv, {"_LAMBDA_SERVER_PORT=" + std::to_string(port_), "TZ=UTC"},
                                  out, {testsupport::Redirect::kFile, stderr_.path()});
    Peer probe;
    hosting::PingArgs ping;
    Reply reply;
    ready_ = child_.ok() && probe.Connect(port_) && !probe.Call("Function.Ping", ping, reply) &&
             reply.header.Error.empty();
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] testsupport::Child& child() { return child_; }
  [[nodiscard]] ProcessFigures Figures() const { return FiguresOf(child_.pid()); }
  // What the process wrote to its standard error so far.
  [[nodiscard]] std::string Stderr() const { return testsupport::ReadFile(stderr_.path()); }

 private:
  // Under AddressSanitizer, freed memory is held back (256 MiB by default)
  // to catch late uses, which would swamp the memory figures; the child
  // holds back 32 MiB at most.
  static void LimitQuarantine() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool done = [] {
      const char* old = std::getenv("ASAN_OPTIONS");
      std::string options = old != nullptr ? std::string(old) + ":" : std::string();
      options += "quarantine_size_mb=32";
      return ::setenv("ASAN_OPTIONS", options.c_str(), 1) == 0;
    }();
    (void)done;
#endif
  }

  testsupport::ScratchFile stderr_;
  testsupport::Child child_;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

// Invokes the function with the one-record event, one call after another on
// one connection of its own, on a thread, until stopped; every reply must be
// "null". Bounded: it stops by itself after `kMaxRun`.
class WellBehavedCaller {
 public:
  static constexpr std::chrono::seconds kMaxRun{240};

  explicit WellBehavedCaller(std::uint16_t port) : thread_([this, port] { Run(port); }) {}
  ~WellBehavedCaller() { Stop(); }
  WellBehavedCaller(const WellBehavedCaller&) = delete;
  WellBehavedCaller& operator=(const WellBehavedCaller&) = delete;

  // Waits up to `bound` until `more` further calls were served; false when
  // they were not (or a call failed).
  [[nodiscard]] bool WaitServed(int more, milliseconds bound = milliseconds(20000)) const {
    const long target = served_.load() + more;
    (void)testsupport::RetryWithin(bound, milliseconds(2),
                                   [&] { return served_.load() >= target || failed_.load() != 0; });
    return served_.load() >= target && failed_.load() == 0;
  }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] long served() const { return served_.load(); }
  [[nodiscard]] long failed() const { return failed_.load(); }
  // The longest a single call took, in milliseconds.
  [[nodiscard]] long longest_ms() const { return longest_ms_.load(); }
  [[nodiscard]] std::string first_failure() const {
    std::lock_guard<std::mutex> lock(mu_);
    return first_failure_;
  }

 private:
  void Run(std::uint16_t port) {
    Peer peer;
    if (!peer.Connect(port)) {
      Fail("cannot connect");
      return;
    }
    const hosting::InvokeArgs args = InvokeArgsFor(kOneRecord, "well-behaved");
    const auto until = Clock::now() + kMaxRun;
    while (!stop_.load() && Clock::now() < until) {
      const auto start = Clock::now();
      Reply reply;
      if (gob::Status err = peer.Call("Function.Invoke", args, reply)) {
        Fail("transport: " + err->text);
        return;
      }
      if (!reply.header.Error.empty() || reply.invoke.Error ||
          Text(reply.invoke.Payload) != "null") {
        Fail("reply: " + reply.header.Error + Text(reply.invoke.Payload) +
             (reply.invoke.Error ? reply.invoke.Error->Message : ""));
        return;
      }
      long ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      if (ms > longest_ms_.load()) longest_ms_.store(ms);
      served_.fetch_add(1);
      // A steady caller, not a flood: the attacks get their share of the
      // machine.
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  void Fail(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (first_failure_.empty()) first_failure_ = std::move(what);
    failed_.fetch_add(1);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> served_{0};
  std::atomic<long> failed_{0};
  std::atomic<long> longest_ms_{0};
  mutable std::mutex mu_;
  std::string first_failure_;
  std::thread thread_;  // last: starts once the members above exist
};

// Whether the text a sanitized process wrote to standard error reports a
// finding.
inline bool HasSanitizerReport(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}

}  // namespace attack

#endif  // TESTS_ATTACK_FUNCTION_H_
