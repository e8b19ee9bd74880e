// The real function executable under pressure on its resources: a limit of
// 64 threads while a thousand connections hold half a call header and two
// hundred drip calls a byte at a time; two thousand idle connections; a limit
// on its address space that a payload or a dump runs into.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "function.h"
#include "hosting/records.h"
#include "peer.h"

namespace attack {
namespace {

const std::string kFunctionExe = testsupport::ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// How long a well-behaved call may take while the attack goes on. The
// sanitizers slow every call down several times.
constexpr milliseconds kAnswerBound{kSanitized ? 500 : 50};

// Raises this process's limit on open descriptors to at least `want` (up to
// its hard limit); false when the hard limit is lower.
bool RaiseDescriptorLimit(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < want) return false;
  if (lim.rlim_cur >= want) return true;
  lim.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// The value of `key` ("Uid:", "VmSize:") in /proc/<pid>/status, or "".
std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

// Whether any process runs with the real user id `uid`.
bool UserHasProcesses(uid_t uid) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::istringstream ids(StatusField(std::atoi(it->path().filename().c_str()), "Uid:"));
    uid_t real = 0;
    if (ids >> real && real == uid) return true;
  }
  return false;
}

// The limit on the number of processes (threads included) of process `pid`,
// as /proc says it: "Max processes  <soft>  <hard>  processes".
std::string ProcessLimitOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max processes", 0) == 0) return line;
  }
  return {};
}

// The bytes of one whole call made by a fresh connection's encoder.
template <class Args>
Bytes CallBytes(std::string_view method, std::uint64_t seq, const Args& args) {
  Bytes out;
  CallWriter().Call(method, seq, args, out);
  return out;
}

// The longest a call took, and how many calls were made and how many failed.
struct Latency {
  long calls = 0;
  long failed = 0;
  long longest_ms = 0;
  std::string first_failure;
};

// With at most 64 threads for the whole process, a thousand connections
// holding half a call header and two hundred sending a ping one byte every
// 50 ms: a well-behaved client's pings and invocations are answered within
// 50 ms throughout, and each dripped ping is answered once it is whole. The
// limit binds only a user without privileges, so the function runs as a user
// of its own (root may exceed RLIMIT_NPROC).
TEST(Pressure, UnderASixtyFourThreadLimitStalledAndDrippingPeersDoNotStarveAGoodClient) {
  constexpr int kHalfHeaders = 1000;
  constexpr int kDrippers = 200;
  constexpr milliseconds kDrip{50};
  if (::geteuid() != 0) {
    GTEST_SKIP() << "RLIMIT_NPROC counts every process of the user running the test, and only "
                    "root can start the function as a user of its own to make it bind";
  }
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (util-linux) is not installed";
  }
  ASSERT_TRUE(RaiseDescriptorLimit(kHalfHeaders + kDrippers + 256))
      << "the hard limit on descriptors is too low for this test";
  uid_t uid = 200000 + static_cast<uid_t>(::getpid() % 100000);
  while (UserHasProcesses(uid))
    ++uid;
  const std::string id = std::to_string(uid);
  RunningFunction function(
      kFunctionExe, {testsupport::Redirect::kNull, {}}, "thread-limit",
      {"/usr/bin/prlimit", "--nproc=64:64", "--nofile=4096:4096", "--", "/usr/bin/setpriv",
       "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  ASSERT_TRUE(function.ready()) << "the function did not start serving: " << function.Stderr();
  const pid_t pid = function.child().pid();
  ASSERT_NE(ProcessLimitOf(pid).find(" 64 "), std::string::npos) << ProcessLimitOf(pid);
  ASSERT_EQ(std::atoi(StatusField(pid, "Uid:").c_str()), static_cast<int>(uid));

  Peer good;
  ASSERT_TRUE(good.Connect(function.port()));
  const hosting::InvokeArgs one_record = InvokeArgsFor(kOneRecord, "good");

  // The thousand: half a call header each, then silence.
  const Bytes ping_call = CallBytes("Function.Ping", 1, hosting::PingArgs{});
  Bytes header;
  CallWriter().Header("Function.Invoke", 1, header);
  std::vector<std::unique_ptr<Peer>> stalled;
  for (int i = 0; i < kHalfHeaders; ++i) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->Connect(function.port())) << "connection " << i;
    ASSERT_TRUE(peer->Send(Bytes(header.begin(), header.begin() + header.size() / 2)));
    stalled.push_back(std::move(peer));
  }
  // The two hundred, connected now and dripped below.
  std::vector<std::unique_ptr<Peer>> drippers;
  for (int i = 0; i < kDrippers; ++i) {
    drippers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(drippers.back()->Connect(function.port())) << "dripper " << i;
  }

  // The good client calls throughout the drip: a ping, then an invocation.
  std::atomic<bool> dripping{true};
  Latency ping_latency, invoke_latency;
  std::thread client([&] {
    auto timed = [&](Latency& l, auto call) {
      const auto start = Clock::now();
      std::string failure = call();
      const long ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      ++l.calls;
      l.longest_ms = std::max(l.longest_ms, ms);
      if (failure.empty() && ms > kAnswerBound.count()) {
        failure = "answered after " + std::to_string(ms) + " ms";
      }
      if (!failure.empty() && l.failed++ == 0) l.first_failure = failure;
    };
    while (dripping.load()) {
      timed(ping_latency, [&]() -> std::string {
        Reply reply;
        gob::Status err = good.Call("Function.Ping", hosting::PingArgs{}, reply);
        return err ? err->text : reply.header.Error;
      });
      timed(invoke_latency, [&]() -> std::string {
        Reply reply;
        gob::Status err = good.Call("Function.Invoke", one_record, reply);
        if (err) return err->text;
        return Text(reply.invoke.Payload) == "null" ? "" : "reply " + Text(reply.invoke.Payload);
      });
      std::this_thread::sleep_for(milliseconds(20));
    }
  });

  // Threads are counted while the dripped calls are still unfinished: their
  // last byte makes 200 calls ready at once, which may take threads.
  int threads_seen = 0;
  for (std::size_t at = 0; at < ping_call.size(); ++at) {
    const auto tick = Clock::now();
    threads_seen = std::max(threads_seen, FiguresOf(pid).threads);
    for (auto& d : drippers)
      EXPECT_TRUE(d->Send(Bytes{ping_call[at]}));
    std::this_thread::sleep_until(tick + kDrip);
  }
  // Each dripped ping is answered, all of them within a bound.
  int answered = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (auto& d : drippers) {
    pollfd p{d->fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(testsupport::Left(until).count())) != 1) continue;
    Reply reply;
    if (!d->ReadReply(reply, false) && reply.header.Error.empty() &&
        reply.header.ServiceMethod == "Function.Ping") {
      ++answered;
    }
  }
  dripping.store(false);
  client.join();

  std::printf(
      "[ figures  ] %d connections with half a header, %d dripping a %zu-byte ping every %lld "
      "ms: good pings %ld (longest %ld ms), good invocations %ld (longest %ld ms); dripped pings "
      "answered %d; the function's threads at most %d\n",
      kHalfHeaders, kDrippers, ping_call.size(), static_cast<long long>(kDrip.count()),
      ping_latency.calls, ping_latency.longest_ms, invoke_latency.calls, invoke_latency.longest_ms,
      answered, threads_seen);
  EXPECT_EQ(ping_latency.failed, 0) << ping_latency.first_failure;
  EXPECT_EQ(invoke_latency.failed, 0) << invoke_latency.first_failure;
  EXPECT_GE(ping_latency.calls, 10);
  EXPECT_EQ(answered, kDrippers);
  EXPECT_LE(threads_seen, 16) << "threads are spent on connections that have no call ready";
  EXPECT_TRUE(function.child().Running());
  const std::string err = function.Stderr();
  EXPECT_FALSE(HasSanitizerReport(err)) << err;
}

// Two thousand connections, each after a call of its own, then idle: they
// cost the function a few kilobytes each (no buffers of their own), not the
// 125 KiB they used to.
TEST(Pressure, IdleConnectionsCostAFewKilobytesEach) {
  constexpr int kIdle = 2000;
  ASSERT_TRUE(RaiseDescriptorLimit(kIdle + 256))
      << "the hard limit on descriptors is too low for this test";
  // The bound per connection: its records, its stream's type definitions,
  // its socket's entry in the epoll set; more under the sanitizers, whose
  // allocators add red zones and whose shadow memory is resident.
  constexpr long kMaxPerConnectionBytes = kSanitized ? 48 << 10 : 16 << 10;
  RunningFunction function(kFunctionExe, {testsupport::Redirect::kNull, {}}, "idle");
  ASSERT_TRUE(function.ready());
  {
    // Warm-up: the threads and buffers that serving calls makes anyway.
    Peer warm;
    ASSERT_TRUE(warm.Connect(function.port()));
    for (int i = 0; i < 20; ++i) {
      Reply reply;
      ASSERT_FALSE(warm.Call("Function.Invoke", InvokeArgsFor(kOneRecord), reply));
    }
  }
  const ProcessFigures before = function.Figures();
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->Connect(function.port())) << "connection " << i;
    Reply reply;
    ASSERT_FALSE(peer->Call("Function.Ping", hosting::PingArgs{}, reply)) << "connection " << i;
    idle.push_back(std::move(peer));
  }
  const ProcessFigures after = function.Figures();
  const long per_connection = (after.rss_kib - before.rss_kib) * 1024 / kIdle;
  std::printf(
      "[ figures  ] %d idle connections: RSS %ld KiB -> %ld KiB (%ld bytes each), threads %d -> "
      "%d\n",
      kIdle, before.rss_kib, after.rss_kib, per_connection, before.threads, after.threads);
  EXPECT_LT(per_connection, kMaxPerConnectionBytes);
}

// The calls of Pressure.RunningOutOfMemoryInACallIsThatCallsReply, with the
// function started under `wrapper`.
void RunOutOfMemory(const std::vector<std::string>& wrapper) {
  RunningFunction function(kFunctionExe, {testsupport::Redirect::kNull, {}}, "memory", wrapper);
  ASSERT_TRUE(function.ready());
  const pid_t pid = function.child().pid();
  {
    Peer warm;
    ASSERT_TRUE(warm.Connect(function.port()));
    for (int i = 0; i < 20; ++i) {
      Reply reply;
      ASSERT_FALSE(warm.Call("Function.Invoke", InvokeArgsFor(kOneRecord), reply));
    }
  }
  const long vm_kib = std::atol(StatusField(pid, "VmSize:").c_str());
  ASSERT_GT(vm_kib, 0);
  // The address space the function has used, and `mib` MiB more (the soft
  // limit, so that the next case may raise it again).
  const auto limit_to = [&](rlim_t mib) {
    const rlim_t limit = (static_cast<rlim_t>(vm_kib) << 10) + (mib << 20);
    const rlimit as{limit, RLIM_INFINITY};
    return ::prlimit(pid, RLIMIT_AS, &as, nullptr) == 0;
  };

  // One record whose data is `n` bytes of base64 text.
  auto record_of = [](std::size_t n) {
    return R"({"Records":[{"eventID":"big","kinesis":{"data":")" + std::string(n, 'A') + R"("}}]})";
  };
  // `count` records whose data is `n` bytes of base64 text each.
  auto records_of = [](int count, std::size_t n) {
    std::string out = R"({"Records":[)";
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += R"({"eventID":"e-)" + std::to_string(i) + R"(","kinesis":{"data":")" +
             std::string(n, 'A') + R"("}})";
    }
    return out + "]}";
  };
  struct Case {
    const char* name;
    std::string payload;
    rlim_t room_mib;  // beyond what the function has used
    bool may_fit;     // the dump is written as it is made: it may fit
  };
  // A long hex dump is written as it is made, in both formats, and the
  // text format holds none of it: beside its payload of 60 MB it may fit.
  const std::vector<Case> cases = {
      {"a payload of 60 MB that cannot arrive", record_of(60 << 20), 48, false},
      {"a payload of 60 MB", record_of(60 << 20), 100, true},
      {"the dump of a record of 18 MB", record_of(24 << 20), 100, true},
      {"the dump of 200 records of 75 KB", records_of(200, 100000), 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(limit_to(c.room_mib));
    Peer peer;
    ASSERT_TRUE(peer.Connect(function.port()));
    Reply reply;
    gob::Status err = peer.Call("Function.Invoke", InvokeArgsFor(c.payload), reply);
    ASSERT_FALSE(err.has_value()) << err->text;
    const std::string what = !reply.header.Error.empty() ? reply.header.Error
                             : reply.invoke.Error
                                 ? reply.invoke.Error->Type + ": " + reply.invoke.Error->Message
                                 : "no error";
    std::printf("[ figures  ] %s: %s\n", c.name, what.c_str());
    EXPECT_TRUE(what.find("memory") != std::string::npos ||
                what.find("bad_alloc") != std::string::npos ||
                (c.may_fit && what == "no error" && Text(reply.invoke.Payload) == "null"))
        << what;
    EXPECT_TRUE(reply.header.Error.empty() || peer.WaitClosed()) << "the connection goes on";
    EXPECT_TRUE(function.child().Running()) << function.Stderr();
    Peer next;
    ASSERT_TRUE(next.Connect(function.port()));
    Reply served;
    ASSERT_FALSE(next.Call("Function.Invoke", InvokeArgsFor(kOneRecord), served));
    EXPECT_EQ(Text(served.invoke.Payload), "null");
  }
}


// With the function's address space limited to what it uses plus 48 MiB, a
// payload of 60 MB cannot arrive; plus 100 MiB, one of 60 MB, 24 MB, or of
// 200 records of 100 KB, decodes and its dump, written as it is made, may
// fit. In every log format, each call is answered (a call-level error, or
// the invocation's fault reply) instead of ending the process, and a call on a new connection is
// then served.
TEST(Pressure, RunningOutOfMemoryInACallIsThatCallsReply) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers' shadow memory cannot live under an address-space limit";
  }
  for (const std::string format : {"TEXT", "JSON"}) {
    SCOPED_TRACE(format);
    RunOutOfMemory({"/usr/bin/env", "AWS_LAMBDA_LOG_FORMAT=" + format});
  }
}

}  // namespace
}  // namespace attack
