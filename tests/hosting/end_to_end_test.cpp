// The real function executable driven over TCP by a real Go net/rpc client,
// the way the Lambda runtime drives it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gob/encoder.h"
#include "json/json.h"
#include "kinesis/records.h"
#include "rpc/headers.h"
#include "standin/function_client.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"

namespace hostingtest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testsupport::Child;
using testsupport::ExecutableFromEnv;
using testsupport::FreePort;
using testsupport::kBound;
using testsupport::LineOf;
using testsupport::milliseconds;
using testsupport::ReadFile;
using testsupport::ReadGolden;
using testsupport::Redirect;
using testsupport::RetryWithin;
using testsupport::RunBounded;
using testsupport::RunResult;
using testsupport::ScratchFile;
using testsupport::SourcePath;

// Each executable path is resolved once during static initialisation, from an environment
// variable's name together with a default fixed at build time.
const std::string kFunction = ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);
const std::string kFaultyFunction =
    ExecutableFromEnv("KD_FAULTY_FUNCTION_EXE", KD_FAULTY_FUNCTION_EXE);
const std::string kInvoke = ExecutableFromEnv("KD_INVOKE_EXE", KD_INVOKE_EXE);
const std::string kGoClient = ExecutableFromEnv("KD_RPC_CLIENT", KD_RPC_CLIENT);
// The sample payload feeds most invocations, and the faulty function's source is what LineOf
// searches for the fault-line markers that the expected frames must name.
const std::string kOneRecordJson = SourcePath("examples/one-record.json");
const std::string kFaultySource = SourcePath("tests/hosting/faulty_function.cpp");

// The golden dump of the one-record sample is read once and kept in a function-local static; tests
// compare the function's standard output against one or more copies of it.
const std::string& OneRecordDump() {
  static const std::string dump = ReadGolden("one-record.dump");
  return dump;
}

// A payload of one record whose event id is `event_id`.
std::string PayloadWithEventId(const std::string& event_id) {
  // event_id is spliced into the JSON unescaped, so callers pass only plain markers such as
  // "throw" or "recurse"; the data field is the same in every payload built here.
  return R"({"Records":[{"eventID":")" + event_id + R"(","kinesis":{"data":"SGVsbG8="}}]})";
}

// The function executable serving on a free loopback port, its standard
// output and error going to scratch files (or its output to a pipe).
class Function {
 public:
  // Up to three attempts, each on a fresh FreePort: the port can be taken by another process
  // between FreePort and the child's bind, and the child then exits, leaving ready_ false for the
  // next attempt.
  explicit Function(const std::string& exe, bool stdout_to_pipe = false)
      : out_("stdout"), err_("stderr") {
    // The loop condition checks ok() first, so once a child answers, no further child is started.
    for (int attempt = 0; attempt < 3 && !ok(); ++attempt) {
      port_ = FreePort();
      // With stdout_to_pipe the child writes to a pipe that a test can close with CloseStdout;
      // otherwise its output goes to out_, where Stdout() reads the dump.
      Redirect out =
          stdout_to_pipe ? Redirect{Redirect::kPipe, {}} : Redirect{Redirect::kFile, out_.path()};
      // The port reaches the child through _LAMBDA_SERVER_PORT, TZ is fixed to UTC so
      // time-dependent output is the same on every machine, and a function name is set.
      child_ = Child::Start({exe},
                            {"_LAMBDA_SERVER_PORT=" + std::to_string(port_), "TZ=UTC",
                             "AWS_LAMBDA_FUNCTION_NAME=demo"},
                            out, {Redirect::kFile, err_.path()});
      // A child that failed to start skips the readiness probe and the loop tries again on another
      // port.
      if (!child_.ok()) continue;
      // The port answers once the listener is open (or the child gave up,
      // having lost the port to another process).
      (void)RetryWithin(kBound, milliseconds(5), [&] {
        // Returning true ends the wait: a child that has exited lost its port, and ready_ stays
        // false.
        if (!child_.Running()) return true;
        standin::FunctionClient probe;
        // Connect returns a true value when it fails, so a refused connection means the listener
        // is not open yet and the probe is retried every 5 ms within kBound.
        if (probe.Connect(port_)) return false;
        // The child counts as ready only when a Ping succeeds; either way the wait ends after this
        // one Ping.
        ready_ = !probe.Ping().has_value();
        return true;
      });
      // A child that never answered is killed so that it is not left running beside the next
      // attempt's child.
      if (!ready_) child_.Kill();
    }
  }

  // True only after a successful Ping; port() and child() describe the last attempt even when this
  // is false.
  [[nodiscard]] bool ok() const { return ready_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  Child& child() { return child_; }

  // What the function wrote so far.
  [[nodiscard]] std::string Stdout() const { return ReadFile(out_.path()); }
  [[nodiscard]] std::string Stderr() const { return ReadFile(err_.path()); }

  // Runs the Go client against the function; expects it to succeed.
  std::string Go(std::vector<std::string> args) const {
    // The port flags come before the scenario's own flags; the client's standard output is
    // returned for exact comparison, and a non-zero exit fails the test with that output shown.
    std::vector<std::string> argv = {kGoClient, "-port", std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunBounded(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

 private:
  // Declared before child_, so the Child is destroyed before the scratch files its output went to.
  ScratchFile out_;
  ScratchFile err_;
  std::uint16_t port_ = 0;
  Child child_;
  // Set only inside the readiness probe, so it stays false when every attempt failed.
  bool ready_ = false;
};

class EndToEnd : public ::testing::Test {
 protected:
  // Stops the test when none of the attempts got the function serving, so no scenario runs against
  // a dead port.
  void SetUp() override { ASSERT_TRUE(fn_.ok()) << "the function did not start serving"; }
  void TearDown() override {
    // Still serving, and nothing on standard error (a sanitizer report
    // would be there).
    EXPECT_TRUE(fn_.child().Running());
    // An empty standard error also means the function logged nothing during the test.
    EXPECT_EQ(fn_.Stderr(), "");
  }
  // Every test gets its own process on its own port, so one test's dumps never appear in another's
  // Stdout().
  Function fn_{kFunction};
};

// The first ping shows the function is serving before any invocation, and the last one that it
// still serves after one.
TEST_F(EndToEnd, PingAndInvokeOfTheSampleDumpItExactlyAndAnswerNull) {
  EXPECT_EQ(fn_.Go({"-scenario", "ping"}), "ping ok\n");
  // Trace id, client context and Cognito id all pass through the Go client; the reply payload is
  // the JSON text null, and the dump must equal the golden one byte for byte.
  EXPECT_EQ(fn_.Go({"-scenario", "invoke", "-payload-file", kOneRecordJson, "-trace-id",
                    "Root=1-5e1b4151-5ac6c58f5b5daa6532e4f5b8", "-client-context",
                    R"({"Client":{"app_title":"t"},"env":{"a":"b"}})", "-cognito-id", "id"}),
            "payload \"null\"\n");
  EXPECT_EQ(fn_.Stdout(), OneRecordDump());
  EXPECT_EQ(fn_.Go({"-scenario", "ping"}), "ping ok\n");
}

TEST_F(EndToEnd, TwoInvocationsWriteTwoBlocksWithNothingBetween) {
  // -repeat 2 sends two invocations; the dump must be exactly two golden blocks back to back, so
  // nothing may be written before, between or after them.
  EXPECT_EQ(fn_.Go({"-scenario", "invoke", "-repeat", "2", "-payload-file", kOneRecordJson}),
            "payload \"null\"\npayload \"null\"\n");
  EXPECT_EQ(fn_.Stdout(), OneRecordDump() + OneRecordDump());
}

TEST_F(EndToEnd, UnreadablePayloadGetsTheReadersErrorAndNothingIsDumped) {
  struct Case {
    std::string payload;
    std::string type;
  };
  // Each payload is rejected by the JSON reader, either as malformed text or as a value of the
  // wrong type for its field.
  const Case cases[] = {
      {R"({"Records":)", "SyntaxError"},
      {R"({"Records":[{"awsRegion":5}]})", "UnmarshalTypeError"},
      {R"({"Records":[{"kinesis":{"approximateArrivalTimestamp":"soon"}}]})", "UnmarshalTypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    kinesis::EventBatch scratch;
    // The expected message comes from decoding the same payload in this process, so the test
    // follows the reader's wording instead of fixing it.
    reflect::error want = json::Unmarshal(c.payload, scratch);
    // Guards the table: a case that decoded cleanly would leave nothing to compare against.
    ASSERT_TRUE(want);
    // The Go client prints the error fields one per line; a reader error has shouldexit false and
    // no stack trace.
    EXPECT_EQ(fn_.Go({"-scenario", "invoke", "-payload", c.payload}),
              "error.message \"" + want.Error() + "\"\nerror.type \"" + c.type +
                  "\"\nerror.shouldexit false\nerror.stacktrace nil\n");
  }
  // The handler runs for no case, so nothing at all is dumped.
  EXPECT_EQ(fn_.Stdout(), "");
}

TEST_F(EndToEnd, SyntaxErrorIsReportedWithTheReadersText) {
  // Pins the exact reader text for a truncated payload, which the previous test only took from the
  // reader itself.
  EXPECT_EQ(fn_.Go({"-scenario", "invoke", "-payload", R"({"Records":)"}),
            "error.message \"unexpected end of JSON input\"\nerror.type \"SyntaxError\"\n"
            "error.shouldexit false\nerror.stacktrace nil\n");
}

TEST_F(EndToEnd, InvalidClientContextGetsAnErrorReplyAndNothingIsDumped) {
  // The payload is valid and the client context is truncated, so the client context is decoded
  // before the handler and rejected with the reader's error.
  std::string out = fn_.Go(
      {"-scenario", "invoke", "-payload-file", kOneRecordJson, "-client-context", "{\"Client\":"});
  EXPECT_EQ(out,
            "error.message \"unexpected end of JSON input\"\nerror.type \"SyntaxError\"\n"
            "error.shouldexit false\nerror.stacktrace nil\n");
  EXPECT_EQ(fn_.Stdout(), "");
}

TEST_F(EndToEnd, CallLevelErrorsLeaveTheConnectionWorking) {
  // The callerrors scenario sends four calls with malformed or unknown service and method names,
  // then a ping and an invocation; each bad call gets net/rpc's own error text, and the later
  // calls are still served.
  EXPECT_EQ(fn_.Go({"-scenario", "callerrors", "-payload-file", kOneRecordJson}),
            "callerror \"rpc: service/method request ill-formed: Function\"\n"
            "callerror \"rpc: can't find service Other.Invoke\"\n"
            "callerror \"rpc: can't find method Function.Stop\"\n"
            "callerror \"rpc: can't find service Function.Invoke.Extra\"\n"
            "ping ok\n"
            "payload \"null\"\n");
  EXPECT_EQ(fn_.Stdout(), OneRecordDump());
}

TEST_F(EndToEnd, UndecodableArgumentsGetTheDecodersErrorAndTheConnectionGoesOn) {
  std::string out = fn_.Go({"-scenario", "badargs", "-payload-file", kOneRecordJson});
  // Only the "gob: " prefix of the decoder's error is checked; the suffix shows that a ping and an
  // invocation still work afterwards.
  EXPECT_THAT(out, StartsWith("callerror \"gob: "));
  EXPECT_THAT(out, ::testing::EndsWith("\nping ok\npayload \"null\"\n"));
  EXPECT_EQ(fn_.Stdout(), OneRecordDump());
}

// A runtime whose argument record has fields of interface type that ours
// lacks is served as any other.
TEST_F(EndToEnd, UnknownInterfaceFieldsInTheArgumentsAreSkipped) {
  // The interfacefields scenario makes five invocations, each answered null and each writing one
  // dump block, followed by a ping.
  std::string want;
  for (int i = 0; i < 5; ++i)
    want += "payload \"null\"\n";
  EXPECT_EQ(fn_.Go({"-scenario", "interfacefields", "-payload-file", kOneRecordJson}),
            want + "ping ok\n");
  std::string dumps;
  for (int i = 0; i < 5; ++i)
    dumps += OneRecordDump();
  EXPECT_EQ(fn_.Stdout(), dumps);
}

TEST_F(EndToEnd, ConcurrentInvocationsOverSeveralConnectionsKeepEachBlockWhole) {
  constexpr int kConns = 6;
  constexpr int kCalls = 20;
  // Six connections with twenty calls each put 120 invocations in flight at once.
  std::string out = fn_.Go({"-scenario", "invokemany", "-conns", std::to_string(kConns), "-calls",
                            std::to_string(kCalls), "-payload-file", kOneRecordJson});
  std::string want_replies;
  std::vector<std::string> lines;
  for (int c = 0; c < kConns; ++c) {
    for (int k = 0; k < kCalls; ++k) {
      // The client tags each reply with its connection and call index; the expected lines are
      // sorted as strings, so "reply 0 10" comes before "reply 0 2", and the exact comparison
      // relies on the client printing its replies in that order.
      lines.push_back("reply " + std::to_string(c) + " " + std::to_string(k) + " \"null\"\n");
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines)
    want_replies += l;
  EXPECT_EQ(out, want_replies);
  // Every block is identical, so the blocks are whole exactly when the output
  // is the block repeated once per call.
  std::string want_dump;
  for (int i = 0; i < kConns * kCalls; ++i)
    want_dump += OneRecordDump();
  std::string dump = fn_.Stdout();
  // The size check gives a short failure when blocks were lost; the full comparison uses
  // EXPECT_TRUE so a mismatch does not print two very long strings.
  EXPECT_EQ(dump.size(), want_dump.size());
  EXPECT_TRUE(dump == want_dump) << "dump blocks were interleaved or lost";
}

// A port of 127.0.0.1 that this process listens on, so nobody else can.
struct TakenPort {
  // Binding port zero on loopback lets the kernel choose a free port, and getsockname reads the
  // chosen one back; failure at any step leaves port empty.
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::listen(fd, 1) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      port = std::to_string(ntohs(sa.sin_port));
    }
  }
  ~TakenPort() {
    // Closing the socket releases the port when the test ends.
    if (fd >= 0) ::close(fd);
  }
  // Copies are deleted so the descriptor is closed exactly once.
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int fd = -1;
  std::string port;  // empty when the port could not be taken
};

TEST(EndToEndStart, PortInUseExitsWithStatusOneAfterOneLogLine) {
  TakenPort taken;
  ASSERT_FALSE(taken.port.empty());
  const std::string& port = taken.port;

  ScratchFile err("port-in-use-stderr");
  // Only the port variable is given, and standard output is discarded; the log line on standard
  // error is what the test reads.
  Child child = Child::Start({kFunction}, {"_LAMBDA_SERVER_PORT=" + port}, {Redirect::kNull, {}},
                             {Redirect::kFile, err.path()});
  ASSERT_TRUE(child.ok());
  // Wait returns the exit status, which must be 1 when the bind fails.
  EXPECT_EQ(child.Wait(), 1);
  std::string log = ReadFile(err.path());
  // MatchesRegex must match the whole log, so it has to be exactly one line: a date, a time, and
  // text ending in the bind error.
  EXPECT_THAT(log, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "[^\n]*address already in use\n"));
  // The message names the taken port after a colon, followed by the failing call.
  EXPECT_THAT(log, HasSubstr(":" + port + ": bind: "));
}

// Debian's own /etc/hosts puts localhost on 127.0.0.1 and ::1, and glibc
// then lists ::1 first. The runtime dials the IPv4 address, so a taken IPv4
// port must end the process, not move it to [::1]. The hosts file is set in
// a private mount namespace, so the test does not depend on this machine's.
TEST(EndToEndStart, PortInUseOnIpv4ExitsEvenWhenLocalhostIsAlsoIpv6) {
  ScratchFile hosts("dual-stack-hosts");
  hosts.Write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n");
  // The shell bind-mounts its $0 argument, the scratch hosts file, over /etc/hosts and then execs
  // the remaining arguments, so that command resolves names through the substituted file.
  const std::string in_namespace = "mount --bind \"$0\" /etc/hosts && exec \"$@\"";
  // A probe run of getent inside the namespace checks that the mount works here and that localhost
  // resolves to both addresses; otherwise the test is skipped.
  RunResult probe = RunBounded({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", in_namespace,
                                hosts.path(), "getent", "ahosts", "localhost"});
  if (probe.status != 0 || probe.out.find("::1") == std::string::npos ||
      probe.out.find("127.0.0.1") == std::string::npos) {
    GTEST_SKIP() << "no private mount namespace here (needs root): " << probe.out;
  }

  TakenPort taken;
  ASSERT_FALSE(taken.port.empty());
  const std::string& port = taken.port;

  ScratchFile err("dual-stack-stderr");
  // The same wrapper runs the function, so it resolves localhost through the dual-stack hosts
  // file.
  Child child = Child::Start(
      {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", in_namespace, hosts.path(), kFunction},
      {"_LAMBDA_SERVER_PORT=" + port}, {Redirect::kNull, {}}, {Redirect::kFile, err.path()});
  ASSERT_TRUE(child.ok());
  // A function that bound another address would go on serving, and the ten-second wait would not
  // return 1.
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 1) << "it went on serving";
  EXPECT_THAT(ReadFile(err.path()),
              MatchesRegex("[0-9/]{10} [0-9:]{8} listen tcp 127\\.0\\.0\\.1:" + port +
                           ": bind: address already in use\n"));
}

TEST(EndToEndStart, ClosedStandardOutputDoesNotEndTheProcess) {
  Function fn(kFunction, /*stdout_to_pipe=*/true);
  ASSERT_TRUE(fn.ok());
  // After this, every dump write fails; both invocations must still be answered null, with nothing
  // logged to standard error.
  fn.child().CloseStdout();  // writing the dump now fails with EPIPE
  EXPECT_EQ(fn.Go({"-scenario", "invoke", "-repeat", "2", "-payload-file", kOneRecordJson}),
            "payload \"null\"\npayload \"null\"\n");
  EXPECT_EQ(fn.Go({"-scenario", "ping"}), "ping ok\n");
  EXPECT_TRUE(fn.child().Running());
  EXPECT_EQ(fn.Stderr(), "");
}

TEST(EndToEndStart, PeerThatLeavesBeforeItsReplyDoesNotEndTheProcess) {
  Function fn(kFunction);
  ASSERT_TRUE(fn.ok());
  hosting::InvokeArgs args;
  // The call carries the sample file's raw bytes as its payload.
  const std::string payload = ReadFile(kOneRecordJson);
  args.Payload.assign(payload.begin(), payload.end());
  std::vector<std::uint8_t> call;
  gob::Encoder enc;
  // The call header, with sequence number 0, and then the arguments are gob-encoded into one
  // buffer, the order net/rpc sends a call in; Encode returns a false value on success.
  ASSERT_FALSE(enc.Encode(rpc::CallHeader{"Function.Invoke", 0}, call));
  ASSERT_FALSE(enc.Encode(args, call));
  // Twenty peers each send a complete call and never read the reply, so the function's replies go
  // to sockets nobody reads.
  for (int i = 0; i < 20; ++i) {
    // Send a call and leave without reading its reply.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(fn.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::send(fd, call.data(), call.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(call.size()));
  }
  // A normal invocation afterwards shows that the unread replies neither ended nor blocked the
  // function.
  EXPECT_EQ(fn.Go({"-scenario", "invoke", "-payload-file", kOneRecordJson}), "payload \"null\"\n");
  EXPECT_TRUE(fn.child().Running());
  EXPECT_EQ(fn.Stderr(), "");
}

class EndToEndFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fn_.ok()) << "the function did not start serving"; }
  void TearDown() override {
    EXPECT_TRUE(fn_.child().Running());
    EXPECT_EQ(fn_.Stderr(), "");
  }
  // The faulty executable serves ordinary batches with the real handler and throws only on the
  // marker event ids.
  Function fn_{kFaultyFunction};
  // Kept so LineOf can find the fault-line markers in the faulty function's source.
  const std::string source_ = kFaultySource;
};

TEST_F(EndToEndFaults, ThrowingHandlerGetsAFaultReplyAndTheNextCallIsServed) {
  // -next-payload sends an ordinary invocation after the faulting one; the first gets a fault
  // reply and the second is served.
  std::string out = fn_.Go({"-scenario", "invoke", "-payload", PayloadWithEventId("throw"),
                            "-next-payload", ReadFile(kOneRecordJson)});
  // The expected innermost frame: the faulty source's path, the line of its throw marker, and
  // ThrowNow.
  const std::string first_frame = "frame \"hosting/faulty_function.cpp\" " +
                                  std::to_string(LineOf(source_, "fault-line: throw")) +
                                  " \"ThrowNow\"\n";
  EXPECT_THAT(out, StartsWith("error.message \"the handler gave up\"\n"
                              "error.type \"runtime_error\"\n"
                              "error.shouldexit true\n"
                              "error.stacktrace "));
  EXPECT_THAT(out, HasSubstr("\n" + first_frame));
  // The first frame line in the output must be exactly that frame, so the innermost frame is
  // listed first.
  const std::size_t first = out.find("frame ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.substr(first, first_frame.size()), first_frame);
  // Handler appears further out in the trace, since it called ThrowNow.
  EXPECT_THAT(out, HasSubstr("\"Handler\"\n"));
  EXPECT_THAT(out, ::testing::EndsWith("\npayload \"null\"\n"));
  // Only the second invocation reaches the real handler, so there is exactly one dump block.
  EXPECT_EQ(fn_.Stdout(), OneRecordDump());
}

TEST_F(EndToEndFaults, FaultFromDeepRecursionReportsTheInnermost32Addresses) {
  std::string out = fn_.Go({"-scenario", "invoke", "-payload", PayloadWithEventId("recurse"),
                            "-next-payload", ReadFile(kOneRecordJson)});
  // Recurse(40) throws from 41 nested Recurse calls; the trace keeps 32 addresses, so the count is
  // 32, the first frame is the throw line, and 31 frames follow at the recursive call line.
  std::string want =
      "error.message \"bottom of the recursion\"\n"
      "error.type \"logic_error\"\n"
      "error.shouldexit true\n"
      "error.stacktrace 32\n"
      "frame \"hosting/faulty_function.cpp\" " +
      std::to_string(LineOf(source_, "fault-line: recurse\n")) + " \"Recurse\"\n";
  const std::string call_frame = "frame \"hosting/faulty_function.cpp\" " +
                                 std::to_string(LineOf(source_, "fault-line: recurse-call")) +
                                 " \"Recurse\"\n";
  // i runs from 1 to 31, adding the 31 frames of the recursive call.
  for (int i = 1; i < 32; ++i)
    want += call_frame;
  want += "payload \"null\"\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(fn_.Stdout(), OneRecordDump());
}

TEST_F(EndToEndFaults, FaultsOnManyConnectionsAtOnceEachGetTheirOwnReply) {
  // Four connections with ten calls each make 40 invocations that all throw at the same time.
  std::string out = fn_.Go({"-scenario", "invokemany", "-conns", "4", "-calls", "10", "-payload",
                            PayloadWithEventId("throw")});
  std::size_t replies = 0;
  std::size_t at = 0;
  // Each match counts one reply; moving at one character past the match keeps the same match from
  // being counted twice.
  while ((at = out.find("error \"the handler gave up\"\n", at)) != std::string::npos) {
    ++replies;
    ++at;
  }
  EXPECT_EQ(replies, 40U) << out;
  // The function must still answer a ping after 40 fault replies whose shouldexit is true.
  EXPECT_EQ(fn_.Go({"-scenario", "ping"}), "ping ok\n");
}

// The local invoker, run on the real function.
TEST(KinesisInvoke, PrintsTheDumpThenTheResult) {
  // Without --port the invoker starts the function itself, and its output holds the function's
  // dump followed by the result line.
  RunResult r = RunBounded({kInvoke, "--event", kOneRecordJson}, kBound, {"TZ=UTC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, OneRecordDump() + "result: null\n");
}

TEST(KinesisInvoke, PassesThePayloadAndTheInvocationFields) {
  ScratchFile payload("invoke-payload.json");
  // An empty Records array decodes to an empty list, so the dump shows the batch with no records.
  payload.Write(R"({"Records":[]})");
  RunResult r = RunBounded({kInvoke, "--event", payload.path(), "--trace-id", "Root=1",
                            "--client-context", R"({"env":{"a":"b"}})"},
                           kBound, {"TZ=UTC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(kinesis.EventBatch) {\n Records: ([]kinesis.EventRecord) {\n }\n}\n"
            "result: null\n");
}

TEST(KinesisInvoke, ErrorReplyIsPrintedAndExitsNonZero) {
  struct Case {
    std::string payload;
    std::string client_context;
    std::string want;
  };
  // A truncated payload, and a valid payload with a truncated client context, both fail with the
  // reader's SyntaxError, and the invoker exits with status 1.
  const Case cases[] = {
      {R"({"Records":)", "", "error: SyntaxError: unexpected end of JSON input\n"},
      {"{}", "{", "error: SyntaxError: unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " " + c.client_context);
    ScratchFile payload("invoke-bad-payload.json");
    payload.Write(c.payload);
    std::vector<std::string> argv = {kInvoke, "--event", payload.path()};
    // The client context flag is passed only for cases that set one.
    if (!c.client_context.empty()) {
      argv.insert(argv.end(), {"--client-context", c.client_context});
    }
    RunResult r = RunBounded(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(KinesisInvoke, FaultReplyIsPrintedWithItsFrames) {
  ScratchFile payload("invoke-fault-payload.json");
  payload.Write(PayloadWithEventId("throw"));
  // --function makes the invoker start the faulty executable instead of the real one.
  RunResult r = RunBounded({kInvoke, "--function", kFaultyFunction, "--event", payload.path()});
  EXPECT_EQ(r.status, 1);
  const int line = LineOf(kFaultySource, "fault-line: throw");
  // Each frame is printed as an "at" line with path, line and label, the innermost frame first.
  EXPECT_THAT(r.out, StartsWith("error: runtime_error: the handler gave up\n"
                                "  at hosting/faulty_function.cpp:" +
                                std::to_string(line) + " ThrowNow\n"));
  EXPECT_THAT(r.out, HasSubstr(" Handler\n"));
}

TEST(KinesisInvoke, InvokesAFunctionAlreadyServingOnAPort) {
  Function fn(kFunction);
  ASSERT_TRUE(fn.ok());
  // With --port the invoker connects to a function that is already running, so only the result
  // line comes back; the dump goes to that function's own standard output.
  RunResult r =
      RunBounded({kInvoke, "--port", std::to_string(fn.port()), "--event", kOneRecordJson});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "result: null\n");
  EXPECT_EQ(fn.Stdout(), OneRecordDump());
  EXPECT_TRUE(fn.child().Running());
}

TEST(KinesisInvoke, UsageErrorsExitWithStatusTwo) {
  // No event, a flag without its value, port zero, an unknown flag, a missing payload file and a
  // missing function executable all count as usage errors.
  const std::vector<std::vector<std::string>> cases = {
      {kInvoke},
      {kInvoke, "--event"},
      {kInvoke, "--event", kOneRecordJson, "--port", "0"},
      {kInvoke, "--event", kOneRecordJson, "--bogus", "1"},
      {kInvoke, "--event", "/nonexistent/payload.json"},
      {kInvoke, "--event", kOneRecordJson, "--function", "/nonexistent/function"},
  };
  for (const auto& argv : cases) {
    // The last argument labels each case, or "no arguments" for the bare command.
    SCOPED_TRACE(argv.size() > 1 ? argv.back() : "no arguments");
    RunResult r = RunBounded(argv);
    // Every usage error exits with status 2 and prints nothing on standard output.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace hostingtest
