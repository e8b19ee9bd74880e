// The function's process as a whole, in each of its three modes (RPC,
// Runtime API, local): closed standard descriptors, the graceful stop on
// SIGTERM, and the local mode's payload limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hosting/log.h"
#include "hosting/records.h"
#include "standin/function_client.h"
#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"
#include "testsupport/text.h"
#include "testsupport/wait.h"

namespace hostingtest {
namespace {

using standin::ApiInvocation;
using standin::ApiPost;
using standin::FunctionClient;
using standin::RuntimeApiServer;
using testsupport::Child;
using testsupport::Clock;
using testsupport::ExecutableFromEnv;
using testsupport::kBound;
using testsupport::milliseconds;
using testsupport::ReadFile;
using testsupport::ReadGolden;
using testsupport::Redirect;
using testsupport::RetryWithin;
using testsupport::ScratchFile;
using testsupport::SourcePath;
using testsupport::Spawn;

const std::string kFunction = ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);
const std::string kInvoke = ExecutableFromEnv("KD_INVOKE_EXE", KD_INVOKE_EXE);
const std::string kOneRecordJson = SourcePath("examples/one-record.json");

// How long the stop lets invocations in flight finish.
constexpr milliseconds kStopGrace{500};

enum class Mode { kRpc, kRuntimeApi, kLocal };

const char* NameOf(Mode mode) {
  switch (mode) {
    case Mode::kRpc:
      return "RPC mode";
    case Mode::kRuntimeApi:
      return "Runtime API mode";
    case Mode::kLocal:
      return "local mode";
  }
  return "";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// What descriptor `fd` of process `pid` refers to ("" when it is closed).
std::string FdTarget(pid_t pid, int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd),
                                       ec)
      .string();
}

// Reads `n` bytes from the descriptor `fd` within `bound` (fewer when it
// ends or the bound passes).
std::string ReadBytes(int fd, std::size_t n, milliseconds bound) {
  std::string out;
  const auto until = Clock::now() + bound;
  while (out.size() < n && Clock::now() < until) {
    char buf[4096];
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno == EAGAIN) {
      std::this_thread::sleep_for(milliseconds(2));
    } else if (errno != EINTR) {
      break;
    }
  }
  return out;
}

// A named pipe to pass as the event file of a local run: the run stops in
// opening it until this side opens the other end, and in reading it until
// this side writes.
class EventPipe {
 public:
  EventPipe() : file_("event-fifo") { ok_ = ::mkfifo(file_.path().c_str(), 0600) == 0; }
  ~EventPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  EventPipe(const EventPipe&) = delete;
  EventPipe& operator=(const EventPipe&) = delete;

  [[nodiscard]] const std::string& path() const { return file_.path(); }

  // Opens the writing end once a reader has opened the pipe; false when none
  // has within the bound.
  [[nodiscard]] bool AwaitReader() {
    return ok_ && RetryWithin(kBound, milliseconds(2), [&] {
             fd_ = ::open(file_.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
             return fd_ >= 0;
           });
  }

  // Writes `data` and closes the writing end.
  [[nodiscard]] bool WriteAndClose(const std::string& data) {
    ::fcntl(fd_, F_SETFL, 0);
    bool ok = true;
    for (std::size_t at = 0; ok && at < data.size();) {
      const ssize_t n = ::write(fd_, data.data() + at, data.size() - at);
      ok = n > 0;
      at += ok ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd_);
    fd_ = -1;
    return ok;
  }

 private:
  ScratchFile file_;
  int fd_ = -1;
  bool ok_ = false;
};

// The function's executable in one of its modes, started by the test: the
// RPC mode on a free port, the Runtime API mode against a server of the
// test, the local mode on a payload file.
class Started {
 public:
  Started(Mode mode, const std::string& event, Redirect in, Redirect out, Redirect err,
          const std::vector<std::string>& env = {})
      : mode_(mode) {
    Spawn spawn;
    spawn.argv = {kFunction};
    spawn.env = {"TZ=UTC"};
    spawn.env.insert(spawn.env.end(), env.begin(), env.end());
    spawn.unset = {"_LAMBDA_SERVER_PORT", "AWS_LAMBDA_RUNTIME_API"};
    spawn.in = std::move(in);
    spawn.out = std::move(out);
    spawn.err = std::move(err);
    switch (mode) {
      case Mode::kRpc:
        port_ = testsupport::FreePort();
        spawn.env.push_back("_LAMBDA_SERVER_PORT=" + std::to_string(port_));
        break;
      case Mode::kRuntimeApi:
        EXPECT_EQ(api_.Start(), "");
        spawn.env.push_back("AWS_LAMBDA_RUNTIME_API=" + api_.Address());
        break;
      case Mode::kLocal:
        spawn.argv.insert(spawn.argv.end(), {"--event", event});
        break;
    }
    child_ = Child::Start(spawn);
  }

  Child& child() { return child_; }
  RuntimeApiServer& api() { return api_; }

  // Waits until the function serves: answers a ping (RPC mode), or asks for
  // its first invocation (Runtime API mode).
  [[nodiscard]] bool AwaitServing() {
    if (mode_ == Mode::kRuntimeApi) return api_.WaitNextRequests(1, kBound);
    return RetryWithin(kBound, milliseconds(5), [&] {
      FunctionClient probe;
      return !probe.Connect(port_) && !probe.Ping();
    });
  }

  // A client connected to the function (RPC mode).
  [[nodiscard]] bool Connect(FunctionClient& client) const { return !client.Connect(port_); }

 private:
  Mode mode_;
  RuntimeApiServer api_;
  std::uint16_t port_ = 0;
  Child child_;
};

hosting::InvokeArgs ArgsFor(const std::string& payload) {
  hosting::InvokeArgs args;
  args.Payload.assign(payload.begin(), payload.end());
  args.RequestId = "req";
  args.Deadline.Seconds = std::time(nullptr) + 900;
  return args;
}

// Which of the standard descriptors a process starts without.
struct ClosedSet {
  bool in, out, err;
  [[nodiscard]] bool closed(int fd) const { return fd == 0 ? in : fd == 1 ? out : err; }
  [[nodiscard]] std::string Name() const {
    std::string s = "closed:";
    for (int fd = 0; fd < 3; ++fd) {
      if (closed(fd)) s += " " + std::to_string(fd);
    }
    return s;
  }
};

// Every combination with at least one closed.
std::vector<ClosedSet> ClosedSets() {
  std::vector<ClosedSet> sets;
  for (int bits = 1; bits < 8; ++bits)
    sets.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0});
  return sets;
}

// The descriptors of process `pid`: each closed one of `c` is /dev/null now,
// and each open one is still what the test gave it (never /dev/null).
void ExpectStandardDescriptors(pid_t pid, const ClosedSet& c) {
  for (int fd = 0; fd < 3; ++fd) {
    SCOPED_TRACE("descriptor " + std::to_string(fd));
    const std::string target = FdTarget(pid, fd);
    if (c.closed(fd)) {
      EXPECT_EQ(target, "/dev/null") << testsupport::DescribeFds(pid);
    } else {
      EXPECT_NE(target, "");
      EXPECT_NE(target, "/dev/null");
    }
  }
}

// Started with standard descriptors closed, the function opens them on
// /dev/null before anything else, so that no socket, epoll set or file
// takes one; then it serves as ever, its replies whole and its dumps on
// standard output only, where that is open.
TEST(ClosedStandardDescriptors, AreOpenedOnDevNullInEveryModeAndDumpsGoNowhereElse) {
  const std::string dump = ReadGolden("one-record.dump");
  const std::string payload = ReadFile(kOneRecordJson);
  ASSERT_FALSE(dump.empty());
  for (Mode mode : {Mode::kRpc, Mode::kRuntimeApi, Mode::kLocal}) {
    for (const ClosedSet& c : ClosedSets()) {
      SCOPED_TRACE(std::string(NameOf(mode)) + ", " + c.Name());
      ScratchFile err("closed-stderr");
      EventPipe event;
      Started fn(mode, event.path(), Redirect{c.in ? Redirect::kClosed : Redirect::kPipe, {}},
                 Redirect{c.out ? Redirect::kClosed : Redirect::kPipe, {}},
                 c.err ? Redirect{Redirect::kClosed, {}} : Redirect{Redirect::kFile, err.path()});
      ASSERT_TRUE(fn.child().ok());
      // Held where it has opened its first descriptors of its own.
      ASSERT_TRUE(mode == Mode::kLocal ? event.AwaitReader() : fn.AwaitServing());
      ExpectStandardDescriptors(fn.child().pid(), c);
      int invocations = 0;
      switch (mode) {
        case Mode::kRpc: {
          FunctionClient client;
          ASSERT_TRUE(fn.Connect(client));
          for (; invocations < 5; ++invocations) {
            hosting::InvokeReply reply;
            ASSERT_FALSE(client.Invoke(ArgsFor(payload), reply).has_value());
            EXPECT_FALSE(reply.Error.has_value());
            EXPECT_EQ(std::string(reply.Payload.begin(), reply.Payload.end()), "null");
          }
          break;
        }
        case Mode::kRuntimeApi:
          for (; invocations < 3; ++invocations) {
            fn.api().Enqueue({"req-" + std::to_string(invocations), payload, 0, "", "", ""});
            std::optional<ApiPost> post = fn.api().WaitPost(kBound);
            ASSERT_TRUE(post.has_value());
            EXPECT_EQ(post->kind, ApiPost::Kind::kResponse);
            EXPECT_EQ(post->body, "null");
          }
          break;
        case Mode::kLocal:
          ASSERT_TRUE(event.WriteAndClose(payload));
          invocations = 1;
          break;
      }
      if (!c.out) {
        const std::string want = Repeat(dump, invocations);
        EXPECT_EQ(ReadBytes(fn.child().stdout_fd(), want.size(), kBound), want);
      }
      if (mode == Mode::kLocal) {
        EXPECT_EQ(fn.child().Wait(), 0);
      }
      EXPECT_TRUE(mode == Mode::kLocal || fn.child().Running());
      if (!c.err) {
        EXPECT_EQ(ReadFile(err.path()), "");
      }
    }
  }
}

// The local invoker guards its own standard descriptors the same way (the
// function it starts inherits them), and prints its result where it should.
TEST(ClosedStandardDescriptors, AreOpenedOnDevNullByTheInvokerToo) {
  const std::string dump = ReadGolden("one-record.dump");
  const std::string payload = ReadFile(kOneRecordJson);
  for (const ClosedSet& c : ClosedSets()) {
    SCOPED_TRACE(c.Name());
    ScratchFile err("invoker-stderr");
    EventPipe event;
    Spawn spawn;
    spawn.argv = {kInvoke, "--event", event.path(), "--function", kFunction};
    spawn.env = {"TZ=UTC"};
    spawn.in = Redirect{c.in ? Redirect::kClosed : Redirect::kPipe, {}};
    spawn.out = Redirect{c.out ? Redirect::kClosed : Redirect::kPipe, {}};
    spawn.err = c.err ? Redirect{Redirect::kClosed, {}} : Redirect{Redirect::kFile, err.path()};
    Child invoker = Child::Start(spawn);
    ASSERT_TRUE(invoker.ok());
    ASSERT_TRUE(event.AwaitReader());
    ExpectStandardDescriptors(invoker.pid(), c);
    ASSERT_TRUE(event.WriteAndClose(payload));
    if (!c.out) {
      EXPECT_EQ(invoker.ReadStdout(), dump + "result: null\n");
    }
    EXPECT_EQ(invoker.Wait(), 0);
    if (!c.err) {
      EXPECT_EQ(ReadFile(err.path()), "");
    }
  }
}

// A batch whose dump (about 2 MB) is far more than a pipe holds.
std::string BigBatch() {
  std::string batch = R"({"Records":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) batch += ',';
    batch += R"({"eventID":"shard-0:)" + std::to_string(i) +
             R"(","kinesis":{"data":"SGVsbG8gd29ybGQ=","partitionKey":"pk"}})";
  }
  return batch + "]}";
}

// Whether the child's standard output (a pipe) holds bytes.
bool HasOutput(Child& child) {
  int n = 0;
  return ::ioctl(child.stdout_fd(), FIONREAD, &n) == 0 && n > 0;
}

// The dump text of the JSON log lines `out`, which must be whole runs of
// dump objects, each part in its place and every line one JSON object;
// nothing when they are not.
std::optional<std::string> TextOfJsonRuns(const std::string& out) {
  std::string text;
  std::int64_t expect_part = 1;
  for (const std::string& line : testsupport::SplitLines(out)) {
    const std::optional<hosting::LogRecord> r = hosting::ReadLogLine(line);
    if (!r || r->part != expect_part) return std::nullopt;
    text += r->message;
    expect_part = r->part == r->parts ? 1 : r->part + 1;
  }
  if (expect_part != 1) return std::nullopt;
  return text;
}

// SIGTERM while a dump is being written, blocked on a full pipe that the
// test reads only after the stop's grace has passed: the block (in the JSON
// log format, the run of objects) is finished, whole, and no invocation
// that comes after SIGTERM is run; then the process ends as SIGTERM ends it
// (a local run may have ended by itself first).
TEST(GracefulStop, SigtermNeverCutsADumpBlockAndTakesNoNewInvocation) {
  ScratchFile big("big-batch.json");
  big.Write(BigBatch());
  const testsupport::RunResult whole =
      testsupport::RunBounded({kFunction, "--event", big.path()}, kBound, {"TZ=UTC"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.out.size(), std::size_t{1} << 20);
  const std::string one_record = ReadFile(kOneRecordJson);
  for (const std::string format : {"TEXT", "JSON"}) {
    for (Mode mode : {Mode::kRpc, Mode::kRuntimeApi, Mode::kLocal}) {
      SCOPED_TRACE(format + " format, " + NameOf(mode));
      ScratchFile err("stop-stderr");
      Started fn(mode, big.path(), {}, Redirect{Redirect::kPipe, {}},
                 Redirect{Redirect::kFile, err.path()}, {"AWS_LAMBDA_LOG_FORMAT=" + format});
      ASSERT_TRUE(fn.child().ok());
      std::vector<std::thread> callers;  // calls that end with the process
      auto call = [&](const std::string& payload) {
        callers.emplace_back([&fn, payload] {
          FunctionClient client;
          hosting::InvokeReply reply;
          if (fn.Connect(client)) (void)client.Invoke(ArgsFor(payload), reply);
        });
      };
      if (mode != Mode::kLocal) {
        ASSERT_TRUE(fn.AwaitServing());
      }
      if (mode == Mode::kRpc) call(ReadFile(big.path()));
      if (mode == Mode::kRuntimeApi) {
        fn.api().Enqueue({"big", ReadFile(big.path()), 0, "", "", ""});
      }
      ASSERT_TRUE(RetryWithin(kBound, milliseconds(2), [&] { return HasOutput(fn.child()); }));
      ASSERT_EQ(::kill(fn.child().pid(), SIGTERM), 0);
      // Once the signal has been taken, an invocation is no longer started.
      std::this_thread::sleep_for(milliseconds(100));
      if (mode == Mode::kRpc) call(one_record);
      if (mode == Mode::kRuntimeApi) fn.api().Enqueue({"late", one_record, 0, "", "", ""});
      std::this_thread::sleep_for(kStopGrace + milliseconds(300));
      EXPECT_TRUE(fn.child().Running()) << "the process ended inside a block";
      const std::string out = fn.child().ReadStdout();
      if (format == "TEXT") {
        EXPECT_EQ(out.size(), whole.out.size());
        EXPECT_TRUE(out == whole.out) << "the block was cut, or another one written";
      } else {
        const std::optional<std::string> text = TextOfJsonRuns(out);
        ASSERT_TRUE(text.has_value()) << "the run was cut: " << out.size() << " bytes";
        EXPECT_TRUE(*text == whole.out) << "the run was cut, or another one written";
      }
      const int status = fn.child().Wait();
      EXPECT_TRUE(status == 128 + SIGTERM || (mode == Mode::kLocal && status == 0)) << status;
      for (std::thread& t : callers)
        t.join();
      EXPECT_EQ(ReadFile(err.path()), "");
    }
  }
}

TEST(GracefulStop, AnIdleServingProcessEndsOnSigtermAtOnce) {
  for (Mode mode : {Mode::kRpc, Mode::kRuntimeApi}) {
    SCOPED_TRACE(NameOf(mode));
    Started fn(mode, "", {}, Redirect{Redirect::kNull, {}}, {});
    ASSERT_TRUE(fn.child().ok());
    ASSERT_TRUE(fn.AwaitServing());
    ASSERT_EQ(::kill(fn.child().pid(), SIGTERM), 0);
    EXPECT_EQ(fn.child().Wait(std::chrono::seconds(5)), 128 + SIGTERM);
  }
}

// Standard output in non-blocking mode, as a parent hands on a pipe it
// set so for itself (the mode belongs to the pipe, not to a descriptor): a
// full pipe is waited on as a blocking one would be, and the dump arrives
// whole, in every mode and both formats (before: every piece written while
// the pipe was full went missing, and the run still reported success).
TEST(NonBlockingStandardOutput, AFullPipeIsWaitedOnAndTheDumpArrivesWhole) {
  ScratchFile big("nonblocking-batch.json");
  big.Write(BigBatch());
  for (const std::string format : {"TEXT", "JSON"}) {
    const testsupport::RunResult whole = testsupport::RunBounded(
        {kFunction, "--event", big.path()}, kBound, {"TZ=UTC", "AWS_LAMBDA_LOG_FORMAT=" + format});
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.out.size(), std::size_t{1} << 20);
    for (Mode mode : {Mode::kRpc, Mode::kRuntimeApi, Mode::kLocal}) {
      SCOPED_TRACE(format + " format, " + NameOf(mode));
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
      // The child inherits this process's descriptor 1, for the moment the
      // pipe's writing end.
      std::fflush(stdout);
      const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
      ASSERT_GE(saved, 0);
      ::dup2(fds[1], STDOUT_FILENO);
      ScratchFile err("nonblocking-stderr");
      Started fn(mode, big.path(), {}, Redirect{Redirect::kInherit, {}},
                 Redirect{Redirect::kFile, err.path()}, {"AWS_LAMBDA_LOG_FORMAT=" + format});
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
      ::close(fds[1]);
      ASSERT_TRUE(fn.child().ok());
      if (mode != Mode::kLocal) {
        ASSERT_TRUE(fn.AwaitServing());
      }
      std::thread caller;
      if (mode == Mode::kRpc) {
        caller = std::thread([&fn, &big] {
          FunctionClient client;
          hosting::InvokeReply reply;
          if (fn.Connect(client)) (void)client.Invoke(ArgsFor(ReadFile(big.path())), reply);
        });
      }
      if (mode == Mode::kRuntimeApi) {
        fn.api().Enqueue({"req", ReadFile(big.path()), 0, "", "", ""});
      }
      // The pipe fills and stays full for a while before it is read.
      std::this_thread::sleep_for(milliseconds(300));
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // the reading end's own mode
      std::string out;
      const auto until = Clock::now() + kBound;
      auto arrived = [&] {
        return format == "TEXT" ? out.size() >= whole.out.size()
                                : !out.empty() && TextOfJsonRuns(out).has_value();
      };
      while (!arrived() && Clock::now() < until)
        out += ReadBytes(fds[0], std::size_t{1} << 16, milliseconds(50));
      ::close(fds[0]);
      if (caller.joinable()) caller.join();
      if (format == "TEXT") {
        EXPECT_EQ(out.size(), whole.out.size());
        EXPECT_TRUE(out == whole.out) << "pieces of the dump went missing";
      } else {
        const std::optional<std::string> text = TextOfJsonRuns(out);
        const std::optional<std::string> want = TextOfJsonRuns(whole.out);
        ASSERT_TRUE(text.has_value()) << "objects of the run went missing: " << out.size();
        ASSERT_TRUE(want.has_value());
        EXPECT_TRUE(*text == *want) << "pieces of the dump went missing";
      }
      if (mode == Mode::kRuntimeApi) {
        std::optional<ApiPost> post = fn.api().WaitPost(kBound);
        ASSERT_TRUE(post.has_value());
        EXPECT_EQ(post->body, "null");
      }
      if (mode == Mode::kLocal) {
        EXPECT_EQ(fn.child().Wait(), 0);
      }
      EXPECT_EQ(ReadFile(err.path()), "");
    }
  }
}

// The local mode takes at most 64 MiB of payload (the RPC mode's message
// limit) unless told otherwise, and decides before reading it all: one line
// on standard error, exit status 1.
TEST(LocalMode, APayloadAboveTheLimitIsRefusedBeforeItIsReadWhole) {
  ::signal(SIGPIPE, SIG_IGN);  // the function stops reading its input early
  const std::string too_large =
      "kinesis-dump: %s: the event is larger than %s bytes (--max-event-bytes sets the limit)\n";
  auto line = [&](const std::string& path, std::uint64_t limit) {
    std::string s = too_large;
    s.replace(s.find("%s"), 2, path);
    s.replace(s.find("%s"), 2, std::to_string(limit));
    return s;
  };
  ScratchFile sparse("sparse-event.json");
  sparse.Write("");
  ASSERT_EQ(::truncate(sparse.path().c_str(), std::int64_t{1500} << 20), 0);  // 1.5 GB of holes
  const std::string one_size = std::to_string(ReadFile(kOneRecordJson).size());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t stdin_bytes;  // written to standard input (until it is closed)
    int want_status;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"a file of 1.5 GB", {"--event", sparse.path()}, 0, 1, line(sparse.path(), 64 << 20)},
      {"256 MiB on standard input",
       {"--event", "-"},
       std::uint64_t{256} << 20,
       1,
       line("-", 64 << 20)},
      {"a limit below the file's size",
       {"--event", kOneRecordJson, "--max-event-bytes", "100"},
       0,
       1,
       line(kOneRecordJson, 100)},
      {"a limit at the file's size",
       {"--event", kOneRecordJson, "--max-event-bytes", one_size},
       0,
       0,
       ""},
      {"the largest limit",
       {"--event", kOneRecordJson, "--max-event-bytes", "18446744073709551615"},
       0,
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile err("limit-stderr");
    Spawn spawn;
    spawn.argv = {kFunction};
    spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
    spawn.env = {"TZ=UTC"};
    spawn.in = Redirect{c.stdin_bytes != 0 ? Redirect::kPipe : Redirect::kNull, {}};
    spawn.out = Redirect{Redirect::kNull, {}};
    spawn.err = Redirect{Redirect::kFile, err.path()};
    Child child = Child::Start(spawn);
    ASSERT_TRUE(child.ok());
    std::uint64_t written = 0;
    if (c.stdin_bytes != 0) {
      const std::string chunk(std::size_t{1} << 20, ' ');
      while (written < c.stdin_bytes) {
        const ssize_t n = ::write(child.stdin_fd(), chunk.data(), chunk.size());
        if (n <= 0) break;
        written += static_cast<std::uint64_t>(n);
      }
      child.CloseStdin();
    }
    EXPECT_EQ(child.Wait(), c.want_status);
    EXPECT_EQ(ReadFile(err.path()), c.want_err);
    if (c.stdin_bytes != 0) {
      EXPECT_LT(written, c.stdin_bytes) << "the whole input was read";
    }
  }
}

// A local run whose dump cannot be written (standard output on /dev/full)
// says so on standard error and ends with status 1, in both log formats;
// with standard output writable the same run ends with 0.
TEST(LocalMode, ADumpThatCannotBeWrittenEndsWithStatusOne) {
  struct Case {
    const char* name;
    const char* format;
    const char* out;
    int want_status;
  };
  const Case cases[] = {
      {"text, /dev/full", "TEXT", "/dev/full", 1},
      {"JSON, /dev/full", "JSON", "/dev/full", 1},
      {"text, /dev/null", "TEXT", "/dev/null", 0},
      {"JSON, /dev/null", "JSON", "/dev/null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile err("full-stderr");
    Spawn spawn;
    spawn.argv = {kFunction, "--event", kOneRecordJson};
    spawn.env = {"TZ=UTC", std::string("AWS_LAMBDA_LOG_FORMAT=") + c.format};
    spawn.in = Redirect{Redirect::kNull, {}};
    spawn.out = Redirect{Redirect::kFile, c.out};
    spawn.err = Redirect{Redirect::kFile, err.path()};
    Child child = Child::Start(spawn);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.Wait(), c.want_status);
    const std::string said = ReadFile(err.path());
    if (c.want_status == 0) {
      EXPECT_EQ(said, "");
    } else if (std::string(c.format) == "TEXT") {
      EXPECT_EQ(said, "kinesis-dump: writing standard output: No space left on device\n");
    } else {
      const std::optional<hosting::LogRecord> line = hosting::ReadLogLine(said);
      ASSERT_TRUE(line.has_value()) << said;
      EXPECT_EQ(line->level, "ERROR");
      EXPECT_EQ(line->message, "kinesis-dump: writing standard output: No space left on device");
    }
  }
}

}  // namespace
}  // namespace hostingtest
