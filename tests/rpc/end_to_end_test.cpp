// The RPC server driven by a real Go net/rpc client over TCP.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gob/encoder.h>
#include <hosting/records.h>
#include <rpc/headers.h>

#include "testsupport/files.h"
#include "testsupport/process.h"

namespace rpctest {
namespace {

using testsupport::Child;
using testsupport::ExecutableFromEnv;
using testsupport::Redirect;
using testsupport::RunBounded;
using testsupport::RunResult;
using testsupport::ScratchFile;

const std::string& EchoServerPath() {
  static const std::string path = ExecutableFromEnv("KD_ECHO_SERVER", KD_ECHO_SERVER);
  return path;
}
const std::string& ClientPath() {
  static const std::string path = ExecutableFromEnv("KD_RPC_CLIENT", KD_RPC_CLIENT);
  return path;
}

// The echo server as a child process, stopped (and checked) at the end.
class EchoServer {
 public:
  // Starts the server with standard input and output piped and standard error sent to a scratch
  // file. It then reads the first output line. port_ stays empty when the spawn fails or that line
  // lacks the "port " prefix, and ok() reports either case as failure.
  EchoServer() : stderr_("server-stderr") {
    testsupport::Spawn spawn;
    spawn.argv = {EchoServerPath()};
    spawn.in = {Redirect::kPipe, {}};
    spawn.out = {Redirect::kPipe, {}};
    spawn.err = {Redirect::kFile, stderr_.path()};
    child_ = Child::Start(spawn);
    if (!child_.ok()) return;
    // Blocks until the server prints its listening line, which it prints only after Listen
    // succeeds, so no test connects before the port is open.
    const std::string line = child_.ReadStdoutLine();
    child_.CloseStdout();
    // rfind at position 0 is a prefix test: "port 40123" gives port_ "40123", and any other line
    // leaves port_ empty.
    if (line.rfind("port ", 0) == 0) port_ = line.substr(5);
  }
  // Only a started child is stopped, so every fixture's teardown also runs Stop's checks of exit
  // status and standard error.
  ~EchoServer() {
    if (child_.ok()) Stop();
  }

  [[nodiscard]] bool ok() const { return child_.ok() && !port_.empty(); }
  [[nodiscard]] const std::string& port() const { return port_; }

  // Stops the server; it must exit with status 0 and an empty standard error
  // (a sanitizer report would land there).
  void Stop() {
    // Closing standard input is the server's only shutdown signal: its read loop sees end of file
    // and calls exit(0).
    child_.CloseStdin();
    EXPECT_EQ(child_.Wait(), 0);
    // Read after Wait, so the file holds everything the server wrote before exiting.
    EXPECT_EQ(stderr_.Read(), "");
  }

 private:
  // Declared before child_, so it is constructed first and its path exists when the constructor
  // hands it to the spawn.
  ScratchFile stderr_;
  Child child_;
  std::string port_;
};

// Runs the Go client against `server` with `args`; expects exit status 0.
std::string Client(const EchoServer& server, std::vector<std::string> args) {
  std::vector<std::string> argv = {ClientPath(), "-port", server.port()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A nonzero status fails the test, but the output is still returned, so the caller's comparison
  // also shows what the client printed.
  RunResult r = RunBounded(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

class GoClient : public ::testing::Test {
 protected:
  // ASSERT in SetUp skips the test body when the server gave no port, so Client never runs with an
  // empty -port.
  void SetUp() override { ASSERT_TRUE(server_.ok()) << "echo server did not start"; }
  EchoServer server_;
};

TEST_F(GoClient, PingGetsAnEmptyReply) {
  EXPECT_EQ(Client(server_, {"-scenario", "ping"}), "ping ok\n");
}

TEST_F(GoClient, InvokeCarriesEveryArgumentAndThePayloadBack) {
  ScratchFile payload("payload.json");
  payload.Write(R"({"Records":[{"x":"\u00e9"}]})");
  const std::string& payload_file = payload.path();
  // A deadline of -1 nanoseconds checks that a negative value survives the trip and is echoed by
  // to_string as "-1"; -repeat 3 makes three calls on the same arguments.
  std::string out = Client(server_, {"-scenario",
                                     "invoke",
                                     "-payload-file",
                                     payload_file,
                                     "-request-id",
                                     "req-7",
                                     "-trace-id",
                                     "Root=1-5e1b4151-5ac6c58f5b5daa6532e4f5b8",
                                     "-deadline-seconds",
                                     "1700000000",
                                     "-deadline-nanos",
                                     "-1",
                                     "-arn",
                                     "arn:aws:lambda:us-east-1:000000000000:function:demo",
                                     "-client-context",
                                     R"({"env":{"a":"b"}})",
                                     "-cognito-id",
                                     "cid",
                                     "-cognito-pool",
                                     "pool",
                                     "-repeat",
                                     "3"});
  // Fields in the echo server's order: request id, trace id, seconds, nanos, ARN, Cognito id,
  // pool, client context, payload, joined by '|'.
  const std::string line =
      R"(payload "echo req-7|Root=1-5e1b4151-5ac6c58f5b5daa6532e4f5b8|1700000000|-1|)"
      R"(arn:aws:lambda:us-east-1:000000000000:function:demo|cid|pool|{\"env\":{\"a\":\"b\"}}|)"
      R"({\"Records\":[{\"x\":\"\\u00e9\"}]}")"
      "\n";
  EXPECT_EQ(out, line + line + line);
}

TEST_F(GoClient, ErrorRepliesReachTheClientWithAllTheirMembers) {
  struct Case {
    const char* request_id;
    const char* want;
  };
  // Each request id selects one branch of the echo server's Invoke. The first three fill the
  // reply's error, and "callerror" returns a call-level error instead.
  const std::vector<Case> cases = {
      {"error",
       "error.message \"echo failed\"\nerror.type \"echo.Failure\"\nerror.shouldexit false\n"
       "error.stacktrace nil\n"},
      {"fault",
       "error.message \"boom\"\nerror.type \"string\"\nerror.shouldexit true\n"
       "error.stacktrace 2\nframe \"function/handler.cpp\" 42 \"handler\"\n"
       "frame \"hosting/invoke.cpp\" 7 \"invoke\"\n"},
      // An empty vector is not sent: Go sees no frames.
      {"empty-frames",
       "error.message \"m\"\nerror.type \"t\"\nerror.shouldexit true\nerror.stacktrace nil\n"},
      {"callerror", "callerror \"echo: refused\"\n"},
  };
  // SCOPED_TRACE tags any failure with the request id, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_id);
    EXPECT_EQ(Client(server_, {"-scenario", "invoke", "-request-id", c.request_id}), c.want);
  }
}

TEST_F(GoClient, CallLevelErrorsLeaveTheConnectionUsable) {
  // Four bad service or method names each get a call-level error, and then a ping and an invoke
  // still succeed. In "echo r||0|0|||||p", every argument the client did not set comes back as an
  // empty string or a zero deadline.
  EXPECT_EQ(Client(server_, {"-scenario", "callerrors", "-request-id", "r", "-payload", "p"}),
            "callerror \"rpc: service/method request ill-formed: Function\"\n"
            "callerror \"rpc: can't find service Other.Invoke\"\n"
            "callerror \"rpc: can't find method Function.Stop\"\n"
            "callerror \"rpc: can't find service Function.Invoke.Extra\"\n"
            "ping ok\n"
            "payload \"echo r||0|0|||||p\"\n");
}

TEST_F(GoClient, UndecodableArgumentsGiveTheDecoderErrorAndServingGoesOn) {
  std::string out = Client(server_, {"-scenario", "badargs", "-request-id", "r"});
  std::istringstream lines(out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  // The first line must start with a gob decoder error and name the Payload field. The next two
  // lines show that later calls are still served.
  EXPECT_EQ(first.rfind("callerror \"gob: ", 0), 0u) << first;
  EXPECT_NE(first.find("Payload"), std::string::npos) << first;
  EXPECT_EQ(second, "ping ok");
  EXPECT_EQ(third, "payload \"echo r||0|0|||||\"");
}

TEST_F(GoClient, UnknownFieldsOfEveryKindAreSkipped) {
  // Unknown fields are skipped while the known ones around them still decode: seconds 5, client
  // context "cc" and payload "{}" all come back.
  EXPECT_EQ(Client(server_, {"-scenario", "extrafields", "-request-id", "wide", "-payload", "{}",
                             "-deadline-seconds", "5", "-client-context", "cc"}),
            "payload \"echo wide||5|0||||cc|{}\"\n");
}

// Fields of interface type the server does not know: nil, an int, a string,
// records and a map of registered types (whose definitions Go sends inside
// the value the first time), and a slice of them.
TEST_F(GoClient, UnknownInterfaceFieldsAreSkipped) {
  // Five invokes, one per kind of unknown interface value, each echo the same fields, followed by
  // one ping.
  std::string want;
  for (int i = 0; i < 5; ++i)
    want += "payload \"echo any||5|0|||||{}\"\n";
  EXPECT_EQ(Client(server_, {"-scenario", "interfacefields", "-request-id", "any", "-payload", "{}",
                             "-deadline-seconds", "5"}),
            want + "ping ok\n");
}

// 4 connections times 25 calls give 100 replies, each of which must carry its own request id and
// payload.
TEST_F(GoClient, ConcurrentCallsOnSeveralConnectionsAllGetTheirOwnReply) {
  const int conns = 4;
  const int calls = 25;
  std::string out = Client(server_, {"-scenario", "concurrent", "-conns", std::to_string(conns),
                                     "-calls", std::to_string(calls), "-trace-id", "t"});
  std::vector<std::string> want;
  for (int ci = 0; ci < conns; ++ci) {
    for (int k = 0; k < calls; ++k) {
      std::string unit = "<" + std::to_string(ci) + "." + std::to_string(k) + ">";
      std::string payload;
      // Call k on connection ci sends its unit k+1 times; for example ci=1, k=2 gives
      // "<1.2><1.2><1.2>", so a mixed-up reply shows in its length as well as its text.
      for (int i = 0; i <= k; ++i)
        payload += unit;
      want.push_back("reply " + std::to_string(ci) + " " + std::to_string(k) + " \"echo c" +
                     std::to_string(ci) + "-" + std::to_string(k) + "|t|0|0|||||" + payload + "\"");
    }
  }
  // Sorted because replies from several connections arrive in no fixed order; the comparison holds
  // only if the client prints its lines sorted too.
  std::sort(want.begin(), want.end());
  std::string expected;
  for (const std::string& w : want)
    expected += w + "\n";
  EXPECT_EQ(out, expected);
}

// A raw TCP connection to the server.
int Connect(const std::string& port) {
  // Connects to the IPv4 loopback on the port the server printed. It returns -1 when the
  // connection is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(GoClient, UnreadableHeaderClosesTheConnectionWithoutReply) {
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {0x05, 0x01, 0x02, 0x03, 0x04, 0x05},                    // a value of an undefined type
      {0xf8, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // a huge message
      {0x03, 0xff, 0x81},                                      // a truncated definition
  };
  // Each garbage stream goes on a fresh connection, so one bad header cannot hide the server's
  // handling of the next.
  for (const auto& bytes : garbage) {
    int fd = Connect(server_.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char buf[64];
    // After shutdown(SHUT_WR) the server sees end of input. recv returning 0 means it closed the
    // connection without writing any reply.
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed, nothing sent
    ::close(fd);
  }
  // A fresh client afterwards shows that the bad connections did not stop the server.
  EXPECT_EQ(Client(server_, {"-scenario", "ping"}), "ping ok\n");
}

TEST_F(GoClient, RepliesToAClosedConnectionAreDroppedQuietly) {
  int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  // Builds a call by hand: header "Function.Invoke" with sequence 1, then arguments with RequestId
  // "slow". The server sleeps 100 ms before replying, which leaves time to reset the connection.
  gob::Encoder enc;
  std::vector<std::uint8_t> out;
  hosting::InvokeArgs args;
  args.RequestId = "slow";
  ASSERT_FALSE(enc.Encode(rpc::CallHeader{"Function.Invoke", 1}, out).has_value());
  ASSERT_FALSE(enc.Encode(args, out).has_value());
  ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  // Reset the connection at once so that the reply finds it gone.
  linger off{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(fd);
  // The server keeps serving, and (checked at Stop) logs nothing.
  EXPECT_EQ(Client(server_, {"-scenario", "invoke", "-request-id", "slow"}),
            "payload \"echo slow||0|0|||||\"\n");
}

}  // namespace
}  // namespace rpctest
