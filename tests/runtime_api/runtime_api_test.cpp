// The function's executables pulling their invocations from a Runtime API
// server, the way today's Lambda runtimes run them: our own server for every
// path, and a third-party one (@vercel/fun) for the packaged bootstrap.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/log.h"
#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"
#include "testsupport/text.h"

namespace hostingtest {
namespace {

using standin::ApiInvocation;
using standin::ApiPost;
using standin::RuntimeApiServer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testsupport::Child;
using testsupport::FreePort;
using testsupport::kBound;
using testsupport::LineOf;
using testsupport::ReadFile;
using testsupport::ReadGolden;
using testsupport::Redirect;
using testsupport::RunBounded;
using testsupport::RunResult;
using testsupport::ScratchFile;
using testsupport::SourcePath;
using testsupport::SplitLines;

// Payload file of one record, resolved from the source tree; the same path is used as a queued
// payload, as the invoker's --event argument and as the peer test's event.
const std::string kOneRecordJson = SourcePath("examples/one-record.json");
// The tests search this source for its "fault-line" marker comments, so the expected stack frames
// follow the markers wherever they sit in that file.
const std::string kApiFunctionSource = SourcePath("tests/runtime_api/api_function.cpp");

// A standard log line: "2006/01/02 15:04:05 " and the message.
const char* const kLogPrefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The executables that serve the Runtime API with the real handler: the
// development build, and the packaged bootstrap where one is built.
std::vector<std::string> RealFunctions() {
  // The development build is always tested; the packaged bootstrap is added only when the build
  // defines its macro, so the loops below run once or twice.
  std::vector<std::string> exes = {KD_FUNCTION_EXE};
#ifdef KD_BOOTSTRAP_EXE
  exes.push_back(KD_BOOTSTRAP_EXE);
#endif
  return exes;
}

// The executables with the misbehaving handler: as built for development,
// and linked as the packaged bootstrap is, where that is built.
std::vector<std::string> ApiFunctions() {
  // Same pattern as RealFunctions: one executable always, a second only when the packaged variant
  // is built.
  std::vector<std::string> exes = {KD_API_FUNCTION_EXE};
#ifdef KD_API_FUNCTION_PACKAGED_EXE
  exes.push_back(KD_API_FUNCTION_PACKAGED_EXE);
#endif
  return exes;
}

// A payload of one record whose event id is `event_id`.
std::string PayloadWithEventId(const std::string& event_id) {
  // The event id is spliced in unescaped, so it must hold no quote or backslash. For "throw" the
  // result is {"Records":[{"eventID":"throw",...}]}, and the misbehaving handler reads that first
  // record's id as its marker.
  return R"({"Records":[{"eventID":")" + event_id + R"(","kinesis":{"data":"SGVsbG8="}}]})";
}

// Counts only line feeds, so trailing text without one is not counted; the tests use it to insist
// that stderr holds exactly one log line.
int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text)
    n += c == '\n' ? 1 : 0;
  return n;
}

// A function executable started against a Runtime API address, its standard
// output and error going to scratch files.
class ApiFunction {
 public:
  // The child's argv is the executable followed by `args`. Its environment always starts with the
  // Runtime API address and TZ=UTC, with the caller's `env` entries appended after those two.
  ApiFunction(const std::string& exe, const std::string& api,
              const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {})
      : out_("api-stdout"), err_("api-stderr") {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all_env = {"AWS_LAMBDA_RUNTIME_API=" + api, "TZ=UTC"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    // Stdout and stderr go to the two scratch files. The third field names the three AWS_LAMBDA_*
    // settings that the tests pass through `env` when a case needs them.
    child_ = Child::Start(
        {argv,
         all_env,
         {"AWS_LAMBDA_LOG_FORMAT", "AWS_LAMBDA_LOG_LEVEL", "AWS_LAMBDA_MAX_CONCURRENCY"},
         {},
         {Redirect::kFile, out_.path()},
         {Redirect::kFile, err_.path()}});
  }

  // Returned by reference, so Wait and Running act on the one process this object started.
  Child& child() { return child_; }
  // Each call reads the whole file afresh, so a read taken while the child runs sees only what has
  // been written so far. Exact comparisons are made after a reply was posted or after Wait.
  std::string Stdout() const { return ReadFile(out_.path()); }
  std::string Stderr() const { return ReadFile(err_.path()); }

 private:
  ScratchFile out_;
  ScratchFile err_;
  Child child_;
};

// Queues an invocation and waits for what the function posts back.
ApiPost InvokeOn(RuntimeApiServer& server, ApiInvocation inv) {
  // Waits at most kBound for the reply. On a timeout it records a non-fatal failure and returns a
  // default ApiPost, so the caller's field checks fail instead of the test crashing.
  server.Enqueue(std::move(inv));
  std::optional<ApiPost> post = server.WaitPost(kBound);
  EXPECT_TRUE(post.has_value()) << "no reply within the bound";
  return post.value_or(ApiPost{});
}

class RuntimeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test of the fixture is skipped when this variable is inherited, because by the skip
    // message the function executables would then serve RPC instead.
    if (std::getenv("_LAMBDA_SERVER_PORT") != nullptr) {
      GTEST_SKIP() << "_LAMBDA_SERVER_PORT is set: the functions would serve RPC instead";
    }
    // Start returns an empty string on success, otherwise a message that ASSERT_EQ prints; a
    // failed assertion in SetUp ends the test before its body runs.
    ASSERT_EQ(server_.Start(), "");
  }

  ApiPost Invoke(ApiInvocation inv) { return InvokeOn(server_, std::move(inv)); }

  RuntimeApiServer server_;
};

TEST_F(RuntimeApiTest, ASuccessfulInvocationDumpsTheBatchAndPostsNull) {
  const std::string dump = ReadGolden("one-record.dump");
  ASSERT_FALSE(dump.empty());
  // Each executable gets its own server, so posts from one process can never be taken for replies
  // from the other.
  for (const std::string& exe : RealFunctions()) {
    SCOPED_TRACE(exe);
    RuntimeApiServer server;
    ASSERT_EQ(server.Start(), "");
    ApiFunction fn(exe, server.Address());
    ASSERT_TRUE(fn.child().ok());
    // Two invocations against one process show that the loop goes back for the next invocation
    // after answering.
    for (const std::string id : {"req-1", "req-2"}) {
      SCOPED_TRACE(id);
      // Fields by position as the tests use them: request id, payload, a number left at 0,
      // function ARN, trace id, client context.
      server.Enqueue({id, ReadFile(kOneRecordJson), 0,
                      "arn:aws:lambda:us-east-1:000000000000:function:kinesis-dump", "", ""});
      std::optional<ApiPost> post = server.WaitPost(kBound);
      ASSERT_TRUE(post.has_value());
      EXPECT_EQ(post->kind, ApiPost::Kind::kResponse);
      EXPECT_EQ(post->request_id, id);
      EXPECT_EQ(post->body, "null");
      EXPECT_EQ(post->error_type, "");
    }
    // The dump is written and flushed before the reply is posted.
    EXPECT_EQ(fn.Stdout(), dump + dump);
    EXPECT_TRUE(fn.child().Running());
    EXPECT_EQ(fn.Stderr(), "");
  }
}

TEST_F(RuntimeApiTest, ABadPayloadPostsAnErrorAndTheLoopGoesOn) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
  ApiPost bad = Invoke({"bad", "{not json", 0, "", "", ""});
  EXPECT_EQ(bad.kind, ApiPost::Kind::kError);
  EXPECT_EQ(bad.request_id, "bad");
  // The post's error type carries a "Handled." prefix, while the errorType inside the body is the
  // bare name with an empty stackTrace.
  EXPECT_EQ(bad.error_type, "Handled.SyntaxError");
  EXPECT_THAT(bad.body, MatchesRegex(R"(\{"errorMessage":"[^"]+","errorType":"SyntaxError",)"
                                     R"("stackTrace":\[\]\})"));
  // Checked before the good invocation, whose dump would otherwise fill stdout.
  EXPECT_EQ(fn.Stdout(), "") << "nothing is dumped for a payload that cannot be read";

  ApiPost good = Invoke({"good", PayloadWithEventId("e-1"), 0, "", "", ""});
  EXPECT_EQ(good.kind, ApiPost::Kind::kResponse);
  EXPECT_EQ(good.body, "null");
  // Only the start is checked, since this payload differs from the golden one.
  EXPECT_THAT(fn.Stdout(), StartsWith("(kinesis.EventBatch) {\n"));
  EXPECT_EQ(fn.Stderr(), "");
}

TEST_F(RuntimeApiTest, ABadClientContextPostsAnErrorWithoutCallingTheHandler) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
  // The client context is the sixth field; truncated JSON there is reported as an error and, as
  // the empty stdout shows, the handler never runs.
  ApiPost bad = Invoke({"cc", PayloadWithEventId("e-1"), 0, "", "", "{\"env\":"});
  EXPECT_EQ(bad.kind, ApiPost::Kind::kError);
  EXPECT_EQ(bad.error_type, "Handled.SyntaxError");
  EXPECT_EQ(fn.Stdout(), "");
  ApiPost good = Invoke({"cc-ok", PayloadWithEventId("e-2"), 0, "", "", R"({"env":{"a":"b"}})"});
  EXPECT_EQ(good.kind, ApiPost::Kind::kResponse);
  EXPECT_EQ(good.body, "null");
}

TEST_F(RuntimeApiTest, AFaultPostsItsFramesAndTheLoopGoesOn) {
  for (const std::string& exe : ApiFunctions()) {
    SCOPED_TRACE(exe);
    RuntimeApiServer server;
    ASSERT_EQ(server.Start(), "");
    ApiFunction fn(exe, server.Address());
    // The event id "throw" makes the misbehaving handler throw a std::runtime_error, which is not
    // caught in the handler.
    ApiPost fault = InvokeOn(server, {"boom", PayloadWithEventId("throw"), 0, "", "", ""});
    EXPECT_EQ(fault.kind, ApiPost::Kind::kError);
    EXPECT_EQ(fault.request_id, "boom");
    // A fault thrown out of the handler is reported as "Unhandled.", unlike the "Handled." errors
    // for payloads that cannot be read.
    EXPECT_EQ(fault.error_type, "Unhandled.runtime_error");
    EXPECT_THAT(fault.body, StartsWith(R"({"errorMessage":"the handler gave up",)"
                                       R"("errorType":"runtime_error","stackTrace":[")"));
    // LineOf gives a positive result only when the marker is found; the assertion stops the test
    // if the marker has left the source.
    const int line = LineOf(kApiFunctionSource, "// fault-line: throw");
    ASSERT_GT(line, 0);
    // ThrowNow is declared noinline in api_function.cpp, so it keeps a frame of its own, named
    // with the file and the marker's position in it.
    EXPECT_THAT(fault.body, HasSubstr("\"runtime_api/api_function.cpp:" + std::to_string(line) +
                                      " ThrowNow\""));
    EXPECT_THAT(fault.body, HasSubstr(" Handler\""));

    // A normal invocation after the fault proves that the same process keeps serving.
    ApiPost next = InvokeOn(server, {"after", PayloadWithEventId("e-1"), 0, "", "", ""});
    EXPECT_EQ(next.kind, ApiPost::Kind::kResponse);
    EXPECT_EQ(next.body, "null");
    EXPECT_TRUE(fn.child().Running());
  }
}

TEST_F(RuntimeApiTest, TheTraceIdIsExportedForItsInvocationOnly) {
  ApiFunction fn(KD_API_FUNCTION_EXE, server_.Address());
  const std::string trace =
      "Root=1-5759e988-bd862e3fe1be46a994272793;Parent=53995c3f42cd8ad8;Sampled=1";
  // The trace id is the fifth field. The first invocation carries one, and the second carries none
  // and must print "<unset>", so the variable is cleared rather than left over from the invocation
  // before.
  EXPECT_EQ(Invoke({"t-1", PayloadWithEventId("trace"), 0, "", trace, ""}).body, "null");
  EXPECT_EQ(Invoke({"t-2", PayloadWithEventId("trace"), 0, "", "", ""}).body, "null");
  EXPECT_EQ(fn.Stdout(), "trace: " + trace + "\ntrace: <unset>\n");
}

TEST_F(RuntimeApiTest, AnInitFaultIsPostedAndEndsTheProcess) {
  // With --init-fault, making the handler throws before any invocation, so no Enqueue is needed:
  // the init-error post arrives on its own.
  ApiFunction fn(KD_API_FUNCTION_EXE, server_.Address(), {"--init-fault"});
  std::optional<ApiPost> post = server_.WaitPost(kBound);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->kind, ApiPost::Kind::kInitError);
  EXPECT_EQ(post->error_type, "Unhandled.logic_error");
  const int line = LineOf(kApiFunctionSource, "// fault-line: init");
  EXPECT_THAT(post->body, StartsWith(R"({"errorMessage":"no handler today",)"
                                     R"("errorType":"logic_error","stackTrace":[")"));
  EXPECT_THAT(post->body,
              HasSubstr("\"runtime_api/api_function.cpp:" + std::to_string(line) + " NoHandler\""));
  // The process must end with status 1 after posting, and log exactly one init line.
  EXPECT_EQ(fn.child().Wait(), 1);
  EXPECT_THAT(fn.Stderr(),
              MatchesRegex(std::string(kLogPrefix) + "init: logic_error: no handler today\n"));
  // A zero wait checks only what has already happened: no request for the next invocation was ever
  // made.
  EXPECT_FALSE(server_.WaitNextRequests(1, std::chrono::milliseconds(0)))
      << "no invocation is asked for after an init fault";
}

TEST_F(RuntimeApiTest, AnAddressThatCannotBeParsedLogsOneLineAndExits) {
  struct Case {
    std::string api;
    std::string shown;  // quoted, as a pattern
  };
  // The cases cover an empty address, a missing port, a port that is not numeric, a port above
  // 65535, and an embedded line feed.
  const std::vector<Case> cases = {
      {"", ""},
      {"nonsense", "nonsense"},
      {"127.0.0.1:http", "127.0.0.1:http"},
      {"127.0.0.1:70000", "127.0.0.1:70000"},
      // A line feed cannot forge a second log line.
      {"127.0.0.1:9001\n2026/01/01 00:00:00 forged", "127.0.0.1:9001\\\\n2026/01/01 00:00:00 forged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    ApiFunction fn(KD_FUNCTION_EXE, c.api);
    EXPECT_EQ(fn.child().Wait(), 1);
    EXPECT_THAT(fn.Stderr(),
                MatchesRegex(std::string(kLogPrefix) +
                             "AWS_LAMBDA_RUNTIME_API: want host:port, got \"" + c.shown + "\"\n"));
    EXPECT_EQ(fn.Stdout(), "");
  }
}

TEST_F(RuntimeApiTest, AServerThatGoesAwayEndsTheProcessAfterBoundedRetries) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
  EXPECT_EQ(Invoke({"one", PayloadWithEventId("e-1"), 0, "", "", ""}).body, "null");
  // Two next-requests means the first invocation was taken and answered and the loop is already
  // waiting on the next one, so Stop hits a request in progress.
  ASSERT_TRUE(server_.WaitNextRequests(2, kBound)) << "the function asks for the next invocation";
  server_.Stop();
  EXPECT_EQ(fn.child().Wait(), 1);
  const std::string err = fn.Stderr();
  // The retries must not be logged one by one: only the final line, ending "(gave up after 5
  // tries)", appears.
  EXPECT_EQ(CountLines(err), 1) << err;
  EXPECT_THAT(err, MatchesRegex(std::string(kLogPrefix) +
                                "runtime api: GET /2018-06-01/runtime/invocation/next: "
                                ".*\\(gave up after 5 tries\\)\n"));
}

TEST_F(RuntimeApiTest, NoServerAtAllEndsTheProcessAfterBoundedRetries) {
  // No server is started on this port, so every try fails at connect.
  const std::string api = "127.0.0.1:" + std::to_string(FreePort());
  ApiFunction fn(KD_FUNCTION_EXE, api);
  EXPECT_EQ(fn.child().Wait(), 1);
  // The message must name the address after "connect", showing that the failure is the connection
  // to exactly the address given.
  EXPECT_THAT(fn.Stderr(), MatchesRegex(std::string(kLogPrefix) +
                                        "runtime api: GET /2018-06-01/runtime/invocation/next: "
                                        "connect " +
                                        api + ": .*\\(gave up after 5 tries\\)\n"));
}

TEST_F(RuntimeApiTest, WithNeitherVariableTheFunctionSaysSoAndExits) {
  // The expected message needs the variable absent, so the test is skipped when it is set in the
  // test's own environment.
  if (std::getenv("AWS_LAMBDA_RUNTIME_API") != nullptr) GTEST_SKIP();
  ScratchFile err("neither-stderr");
  // Started without the ApiFunction wrapper, so neither variable is added to the child's
  // environment; stdout is discarded.
  Child child =
      Child::Start({KD_FUNCTION_EXE}, {}, {Redirect::kNull, {}}, {Redirect::kFile, err.path()});
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_THAT(ReadFile(err.path()),
              MatchesRegex(std::string(kLogPrefix) +
                           "neither _LAMBDA_SERVER_PORT nor AWS_LAMBDA_RUNTIME_API is set: .*\n"));
}

// A payload of `records` records, the first with the event id `first_id`.
std::string PayloadOf(const std::string& first_id, int records) {
  // For records=2 and first_id "slow" this yields ids "slow" and "e-1" with partition keys "pk-0"
  // and "pk-1". The first id is spliced in unescaped, as in PayloadWithEventId.
  std::string out = R"({"Records":[)";
  for (int i = 0; i < records; ++i) {
    if (i > 0) out += ',';
    out += R"({"eventID":")" + (i == 0 ? first_id : "e-" + std::to_string(i)) +
           R"(","kinesis":{"data":"SGVsbG8gd29ybGQ=","partitionKey":"pk-)" + std::to_string(i) +
           R"("}})";
  }
  return out + "]}";
}

// One dump read back from its run of JSON objects.
struct JsonRun {
  // Request id and trace id come from the run's first part, and text is the concatenation of the
  // messages of all its parts.
  std::string request_id;
  std::string trace_id;
  std::string text;
};

// The runs of dump objects in the JSON log lines `out`, in order; each run
// must be unbroken: its parts one after another, nothing between them.
std::vector<JsonRun> JsonRuns(const std::string& out) {
  // expect_part starts at 1, so the first line read must open a run.
  std::vector<JsonRun> runs;
  std::int64_t expect_part = 1;
  for (const std::string& line : SplitLines(out)) {
    // A line that is not a JSON log line is reported and skipped, without changing the part
    // expected next.
    std::optional<hosting::LogRecord> r = hosting::ReadLogLine(line);
    if (!r) {
      ADD_FAILURE() << "not a JSON log line: " << line.substr(0, 200);
      continue;
    }
    EXPECT_EQ(r->level, "INFO");
    EXPECT_EQ(r->part, expect_part) << r->requestId << ": the parts of a run follow one another";
    // A part numbered 1 always opens a new run, even when it broke the run before, so a broken run
    // still adds to the count the caller checks.
    if (r->part == 1) runs.push_back({r->requestId, r->traceId, ""});
    // Parts seen before any run has opened have nowhere to go and are dropped; the EXPECT above
    // has already flagged them.
    if (runs.empty()) continue;
    EXPECT_EQ(r->requestId, runs.back().request_id);
    runs.back().text += r->message;
    // Resets to 1 once the last part arrives. For parts=3 the expected sequence is 1, 2, 3, then 1
    // for the next run.
    expect_part = r->part == r->parts ? 1 : r->part + 1;
  }
  // A value other than 1 here means the output stopped in the middle of a run.
  EXPECT_EQ(expect_part, 1) << "the last run is whole";
  return runs;
}

std::string Repeat(const std::string& text, int times) {
  // times=0 yields an empty string.
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST_F(RuntimeApiTest, SeveralLoopsRunInvocationsAtOnceAndEveryDumpStaysWhole) {
  // Each invocation waits, then dumps a batch that takes several writes.
  const std::string payload = PayloadOf("slow", 600);
  ScratchFile file("api-many.json");
  file.Write(payload);
  // The reference dump comes from the real function run locally in the text format; the marker
  // only changes timing in the misbehaving function, not what it dumps.
  const std::string dump =
      RunBounded({KD_FUNCTION_EXE, "--event", file.path()}, kBound,
                 {"TZ=UTC", "AWS_LAMBDA_LOG_FORMAT=TEXT", "AWS_LAMBDA_LOG_LEVEL=INFO"})
          .out;
  // 256 << 10 is 262144 bytes; a dump this large needs several writes, so an interleaving of two
  // dumps would show up.
  ASSERT_GT(dump.size(), std::size_t{256} << 10);
  for (const std::string format : {"TEXT", "JSON"}) {
    SCOPED_TRACE(format);
    RuntimeApiServer server;
    ASSERT_EQ(server.Start(), "");
    ApiFunction fn(KD_API_FUNCTION_EXE, server.Address(), {},
                   {"AWS_LAMBDA_MAX_CONCURRENCY=4", "AWS_LAMBDA_LOG_FORMAT=" + format});
    // All four loops must be waiting before the eight invocations are queued, so every loop has
    // work from the start.
    ASSERT_TRUE(server.WaitNextRequests(4, kBound)) << "four loops ask for invocations";
    for (int i = 0; i < 8; ++i) {
      server.Enqueue(
          {"c-" + std::to_string(i), payload, 0, "", "Root=1-c" + std::to_string(i), ""});
    }
    std::set<std::string> answered;
    for (int i = 0; i < 8; ++i) {
      std::optional<ApiPost> post = server.WaitPost(kBound);
      ASSERT_TRUE(post.has_value()) << i << " answered";
      EXPECT_EQ(post->kind, ApiPost::Kind::kResponse);
      EXPECT_EQ(post->body, "null");
      answered.insert(post->request_id);
    }
    EXPECT_EQ(answered.size(), 8U);
    // Eight invocations of 100 ms each over four loops must reach exactly four at once, neither
    // fewer nor more than the limit.
    EXPECT_EQ(server.MaxInFlight(), 4);
    if (format == "TEXT") {
      // Byte equality with eight whole copies rules out any interleaving. EXPECT_TRUE keeps the
      // huge strings out of the failure message.
      EXPECT_TRUE(fn.Stdout() == Repeat(dump, 8)) << "the dumps are whole blocks";
    } else {
      std::vector<JsonRun> runs = JsonRuns(fn.Stdout());
      ASSERT_EQ(runs.size(), 8U);
      std::set<std::string> dumped;
      for (const JsonRun& run : runs) {
        SCOPED_TRACE(run.request_id);
        EXPECT_TRUE(run.text == dump);
        // Derived from the request id: "c-3" gives "Root=1-" + "c" + "3" = "Root=1-c3", the trace
        // queued for that invocation, so each run carries its own trace.
        EXPECT_EQ(run.trace_id, "Root=1-" + run.request_id.substr(0, 1) + run.request_id.substr(2));
        dumped.insert(run.request_id);
      }
      EXPECT_EQ(dumped, answered);
    }
    EXPECT_EQ(fn.Stderr(), "");
    EXPECT_TRUE(fn.child().Running());
  }
}

// With eight loops, one loop's connection failing for good (each of its
// tries answered with status 500) while the seven others run invocations:
// the process takes no further invocation, runs and answers those in flight,
// their dumps whole, then logs one line and exits with status 1.
TEST_F(RuntimeApiTest, OneLoopGivingUpLetsTheInvocationsInFlightFinishThenEndsTheProcess) {
  // The first record's "slower" id makes each invocation wait 1 s, long enough for the failing
  // loop to give up while the other seven are still running.
  const std::string payload = PayloadOf("slower", 600);
  ScratchFile file("api-slower.json");
  file.Write(payload);
  const std::string dump = RunBounded({KD_FUNCTION_EXE, "--event", file.path()}, kBound,
                                      {"TZ=UTC", "AWS_LAMBDA_LOG_FORMAT=TEXT"})
                               .out;
  ApiFunction fn(KD_API_FUNCTION_EXE, server_.Address(), {},
                 {"AWS_LAMBDA_MAX_CONCURRENCY=8", "AWS_LAMBDA_LOG_FORMAT=TEXT"});
  // Eight loops are waiting, so seven take the real invocations and the eighth, the only one still
  // asking, meets the failures.
  ASSERT_TRUE(server_.WaitNextRequests(8, kBound)) << "eight loops ask for invocations";
  for (int i = 0; i < 7; ++i)
    server_.Enqueue({"s-" + std::to_string(i), payload, 0, "", "", ""});
  for (int i = 0; i < 5; ++i) {
    // One 500 answer per try: five of them match the "gave up after 5 tries" that the process must
    // report.
    server_.EnqueueBroken("failing-" + std::to_string(i),
                          "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
                          /*reset=*/false);
  }
  std::set<std::string> answered;
  for (int i = 0; i < 7; ++i) {
    std::optional<ApiPost> post = server_.WaitPost(kBound);
    ASSERT_TRUE(post.has_value()) << i << " answered";
    EXPECT_EQ(post->body, "null");
    answered.insert(post->request_id);
  }
  EXPECT_EQ(answered.size(), 7U);
  // Status 1 comes only after all seven replies have been collected above, so the process answers
  // its work in flight before ending.
  EXPECT_EQ(fn.child().Wait(), 1);
  const std::string err = fn.Stderr();
  EXPECT_EQ(CountLines(err), 1) << err;
  EXPECT_THAT(err, HasSubstr("(gave up after 5 tries)"));
  const std::string want = Repeat(dump, 7);
  // Comparing sizes first gives a short failure message when a dump was cut off.
  EXPECT_EQ(fn.Stdout().size(), want.size());
  EXPECT_TRUE(fn.Stdout() == want) << "every dump is whole";
}

// Under a limit of 400 processes, 1024 loops cannot all be started: the process
// logs one line and exits with status 1 before any loop takes an
// invocation. The limit binds only a user without privileges, so the
// function runs as a user of its own.
TEST_F(RuntimeApiTest, LoopsThatCannotAllStartTakeNoInvocation) {
  // Skipped for non-root users, since only root can switch the function to a user of its own, as
  // the skip message explains.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "RLIMIT_NPROC counts every process of the user running the test, and only "
                    "root can start the function as a user of its own to make it bind";
  }
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (util-linux) is not installed";
  }
  // Twenty invocations are queued in advance, so any loop that did start could take one; the final
  // check shows none was asked for.
  for (int i = 0; i < 20; ++i)
    server_.Enqueue({"t-" + std::to_string(i), PayloadWithEventId("e"), 0, "", "", ""});
  // A user id from 300000 to 399999, for example pid 12345 gives "312345". prlimit caps that user
  // at 400 processes, then setpriv starts the function under that id with no groups.
  const std::string id = std::to_string(300000 + ::getpid() % 100000);
  ApiFunction fn("/usr/bin/prlimit", server_.Address(),
                 {"--nproc=400:400", "--", "/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                  "--clear-groups", "--", KD_FUNCTION_EXE},
                 {"AWS_LAMBDA_MAX_CONCURRENCY=1024"});
  EXPECT_EQ(fn.child().Wait(), 1);
  // 1024 is the largest value the concurrency check accepts, yet under a cap of 400 processes not
  // all of those loops can be started.
  EXPECT_THAT(fn.Stderr(), HasSubstr("runtime api: cannot start 1024 loops"));
  EXPECT_EQ(CountLines(fn.Stderr()), 1) << fn.Stderr();
  EXPECT_FALSE(server_.WaitNextRequests(1, std::chrono::milliseconds(0)))
      << "an invocation was taken and never answered";
}

TEST_F(RuntimeApiTest, WithSeveralLoopsTheTraceIdStaysInTheContextOnly) {
  ApiFunction fn(KD_API_FUNCTION_EXE, server_.Address(), {}, {"AWS_LAMBDA_MAX_CONCURRENCY=2"});
  EXPECT_EQ(Invoke({"t-1", PayloadWithEventId("trace"), 0, "", "Root=1-abc", ""}).body, "null");
  // With two loops the trace id given to the invocation is not exported into the environment, so
  // the handler prints "<unset>"; with a single loop, as in the test above, it is exported.
  EXPECT_EQ(fn.Stdout(), "trace: <unset>\n");
}

TEST_F(RuntimeApiTest, ABadMaxConcurrencyLogsOneLineAndExits) {
  // Rejected values: zero, a negative, a word, one above 1024, and a valid number with a trailing
  // space.
  for (const std::string value : {"0", "-2", "four", "1025", "2 "}) {
    SCOPED_TRACE(value);
    ApiFunction fn(KD_FUNCTION_EXE, server_.Address(), {}, {"AWS_LAMBDA_MAX_CONCURRENCY=" + value});
    EXPECT_EQ(fn.child().Wait(), 1);
    EXPECT_THAT(fn.Stderr(), MatchesRegex(std::string(kLogPrefix) +
                                          "AWS_LAMBDA_MAX_CONCURRENCY must be a whole number "
                                          "from 1 to 1024, not \"" +
                                          value + "\"\n"));
  }
  // After every rejected value, no process ever asked the server for an invocation.
  EXPECT_FALSE(server_.WaitNextRequests(1, std::chrono::milliseconds(0)));
}

TEST_F(RuntimeApiTest, ABrokenInvocationIsLoggedAndAnsweredWithAnErrorAndTheLoopGoesOn) {
  const std::string head = "HTTP/1.1 200 OK\r\nLambda-Runtime-Aws-Request-Id: ";
  struct Case {
    // `answer` is the raw HTTP response sent for a next request and `reset` whether the connection
    // is reset after it. Each answer carries a request id header, so the function can post an
    // error for that id.
    std::string id;
    std::string answer;
    bool reset;
    std::string why;  // empty: any
  };
  const std::vector<Case> cases = {
      {"big", head + "big\r\nContent-Length: 33554433\r\n\r\n" + std::string(1000, 'x'), false,
       "it is larger than 33554432 bytes"},
      {"short", head + "short\r\nContent-Length: 100\r\n\r\n{\"Records\":", false,
       "partial message"},
      {"reset", head + "reset\r\nContent-Length: 100\r\n\r\n{\"Records\":", true, ""},
      {"chunk", head + "chunk\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, "bad chunk"},
  };
  for (const std::string format : {"TEXT", "JSON"}) {
    SCOPED_TRACE(format);
    RuntimeApiServer server;
    ASSERT_EQ(server.Start(), "");
    ApiFunction fn(KD_FUNCTION_EXE, server.Address(), {}, {"AWS_LAMBDA_LOG_FORMAT=" + format});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      server.EnqueueBroken(c.id, c.answer, c.reset);
      std::optional<ApiPost> post = server.WaitPost(kBound);
      ASSERT_TRUE(post.has_value());
      EXPECT_EQ(post->kind, ApiPost::Kind::kError);
      EXPECT_EQ(post->request_id, c.id);
      EXPECT_EQ(post->error_type, "Handled.EventReadError");
      EXPECT_THAT(post->body, StartsWith(R"({"errorMessage":"the event of this invocation cannot )"
                                         R"(be read: )" +
                                         c.why));
      EXPECT_THAT(post->body, HasSubstr(R"("errorType":"EventReadError","stackTrace":[]})"));
      // After every broken invocation, a normal one must still be answered by the same process.
      ApiPost after = InvokeOn(server, {"after-" + c.id, PayloadWithEventId("e-1"), 0, "", "", ""});
      EXPECT_EQ(after.kind, ApiPost::Kind::kResponse);
      EXPECT_EQ(after.body, "null");
    }
    const std::vector<std::string> lines = SplitLines(fn.Stderr());
    // Exactly one stderr line per broken case, in the order the cases were sent.
    ASSERT_EQ(lines.size(), cases.size()) << fn.Stderr();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].id);
      const std::string message = "runtime api: the event of invocation \"" + cases[i].id +
                                  "\" cannot be read: " + cases[i].why;
      if (format == "TEXT") {
        EXPECT_THAT(lines[i], MatchesRegex(std::string(kLogPrefix) + ".*\n"));
        EXPECT_THAT(lines[i], HasSubstr(message));
      } else {
        // In the JSON format each line must parse as a log record at level ERROR that carries the
        // broken invocation's id.
        std::optional<hosting::LogRecord> r = hosting::ReadLogLine(lines[i]);
        ASSERT_TRUE(r.has_value()) << lines[i];
        EXPECT_EQ(r->level, "ERROR");
        EXPECT_EQ(r->requestId, cases[i].id);
        EXPECT_THAT(r->message, StartsWith(message));
      }
    }
    EXPECT_TRUE(fn.child().Running());
  }
}

TEST_F(RuntimeApiTest, AResponseBrokenBeforeItsRequestIdIsLoggedAndAskedForAgain) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
  // The first answer has a status line that cannot be parsed, and the second parses but has no
  // request id header. Without an id nothing can be posted, so each is only logged and the loop
  // asks again.
  server_.EnqueueBroken("", "HTTP/1.1 2x0 OK\r\n\r\n", false);
  server_.EnqueueBroken("", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false);
  ApiPost good = Invoke({"good", PayloadWithEventId("e-1"), 0, "", "", ""});
  EXPECT_EQ(good.kind, ApiPost::Kind::kResponse);
  EXPECT_EQ(good.request_id, "good");
  const std::string next = "runtime api: GET /2018-06-01/runtime/invocation/next: ";
  // Both failures are logged, in order, as two lines; only then is the good invocation taken and
  // answered.
  EXPECT_THAT(fn.Stderr(), MatchesRegex(std::string(kLogPrefix) + next +
                                        "the response cannot be read: .+\n" + kLogPrefix + next +
                                        "no Lambda-Runtime-Aws-Request-Id in the response\n"));
  EXPECT_TRUE(fn.child().Running());
}

TEST_F(RuntimeApiTest, InTheJsonFormatDumpsAndReportsAreObjectsWithTheRequestId) {
  ApiFunction fn(KD_API_FUNCTION_EXE, server_.Address(), {}, {"AWS_LAMBDA_LOG_FORMAT=JSON"});
  // Only this successful invocation writes to stdout. The fault and the bad payload below report
  // on stderr, the fault as FATAL and the payload as ERROR, each with its request id.
  EXPECT_EQ(Invoke({"j-1", PayloadWithEventId("e-1"), 0, "", "Root=1-j", ""}).body, "null");
  EXPECT_EQ(Invoke({"j-2", PayloadWithEventId("throw"), 0, "", "", ""}).kind,
            ApiPost::Kind::kError);
  EXPECT_EQ(Invoke({"j-3", "{not json", 0, "", "", ""}).kind, ApiPost::Kind::kError);

  std::vector<JsonRun> runs = JsonRuns(fn.Stdout());
  // A single run on stdout means neither error wrote a dump.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].request_id, "j-1");
  EXPECT_EQ(runs[0].trace_id, "Root=1-j");
  EXPECT_THAT(runs[0].text, StartsWith("(kinesis.EventBatch) {\n"));

  const std::vector<std::string> lines = SplitLines(fn.Stderr());
  ASSERT_EQ(lines.size(), 2U) << fn.Stderr();
  const int line = LineOf(kApiFunctionSource, "// fault-line: throw");
  EXPECT_THAT(lines[0],
              MatchesRegex(R"(\{"timestamp":"[^"]+","level":"FATAL","requestId":"j-2",)"
                           R"("message":"runtime_error: the handler gave up",)"
                           R"("errorType":"runtime_error",)"
                           R"("errorMessage":"the handler gave up","stackTrace":\[".*\]\})"
                           "\n"));
  EXPECT_THAT(lines[0],
              HasSubstr("\"runtime_api/api_function.cpp:" + std::to_string(line) + " ThrowNow\""));
  std::optional<hosting::LogRecord> bad = hosting::ReadLogLine(lines[1]);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->level, "ERROR");
  EXPECT_EQ(bad->requestId, "j-3");
  EXPECT_THAT(bad->message, StartsWith("SyntaxError: "));
}

TEST_F(RuntimeApiTest, InTheJsonFormatFatalLinesAreObjects) {
  // Even a startup failure that happens before any invocation is logged as one JSON object. In the
  // raw pattern, \\" matches the backslash and quote that escape the bad address inside the
  // message.
  ApiFunction bad_address(KD_FUNCTION_EXE, "nonsense", {}, {"AWS_LAMBDA_LOG_FORMAT=JSON"});
  EXPECT_EQ(bad_address.child().Wait(), 1);
  EXPECT_THAT(
      bad_address.Stderr(),
      MatchesRegex(R"(\{"timestamp":"[^"]+","level":"FATAL",)"
                   R"("message":"AWS_LAMBDA_RUNTIME_API: want host:port, got \\"nonsense\\""\})"
                   "\n"));

  // The init fault is logged as FATAL with its error fields and a stack trace that includes the
  // NoHandler frame.
  ApiFunction init(KD_API_FUNCTION_EXE, server_.Address(), {"--init-fault"},
                   {"AWS_LAMBDA_LOG_FORMAT=JSON"});
  EXPECT_EQ(init.child().Wait(), 1);
  EXPECT_THAT(init.Stderr(),
              MatchesRegex(R"(\{"timestamp":"[^"]+","level":"FATAL",)"
                           R"("message":"init: logic_error: no handler today",)"
                           R"("errorType":"logic_error","errorMessage":"no handler today",)"
                           R"("stackTrace":\[".* NoHandler".*\]\})"
                           "\n"));
}

// The packaged bootstrap under a third-party Runtime API server: @vercel/fun
// unpacks the zip, starts `bootstrap` with AWS_LAMBDA_RUNTIME_API and
// invokes it with the sample event.
TEST(RuntimeApiPeerTest, ThePackagedBootstrapRunsUnderVercelFun) {
#ifndef KD_PACKAGE_ZIP
  // Without a deployment package there is no bootstrap to unpack, so the test is skipped.
  GTEST_SKIP() << "no deployment package in this build";
#else
  const char* dir_env = std::getenv("KD_RUNTIME_API_PEER_DIR");
  // An environment setting overrides the directory fixed at build time.
  const std::string dir = dir_env != nullptr ? dir_env : KD_RUNTIME_API_PEER_DIR;
  const std::string module = dir + "/node_modules/@vercel/fun";
  // KD_NODE_MISSING is non-empty when Node is unavailable, and its text serves as the skip reason.
  if (std::string_view(KD_NODE_MISSING) != "") GTEST_SKIP() << KD_NODE_MISSING;
  if (::access((module + "/package.json").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "@vercel/fun is not installed in " << dir << " (scripts/setup installs it)";
  }
  // The Node script receives the module directory, the zip and the event; its stdout must hold the
  // function's dump followed by the result line it prints.
  RunResult r = RunBounded({KD_NODE, SourcePath("tests/runtime_api/fun_peer.js"), module,
                            KD_PACKAGE_ZIP, kOneRecordJson},
                           kBound, {"TZ=UTC"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string dump = ReadGolden("one-record.dump");
  EXPECT_EQ(r.out, dump + "result: {\"StatusCode\":200,\"Payload\":\"null\"}\n");
#endif
}

// The local invoker in the Runtime API mode, run on the real function and
// on the misbehaving one: the same output and exit statuses as in the RPC
// mode.
TEST(KinesisInvokeRuntimeApi, PrintsTheDumpThenTheResult) {
  const std::string dump = ReadGolden("one-record.dump");
  ASSERT_FALSE(dump.empty());
  // Once with the invoker's default function and once with the function named explicitly.
  // SCOPED_TRACE labels each case by its last argument.
  const std::vector<std::vector<std::string>> cases = {
      {KD_INVOKE_EXE, "--runtime-api", "--event", kOneRecordJson},
      {KD_INVOKE_EXE, "--event", kOneRecordJson, "--runtime-api", "--function", KD_FUNCTION_EXE},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.back());
    RunResult r = RunBounded(argv, kBound, {"TZ=UTC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dump + "result: null\n");
  }
}

TEST(KinesisInvokeRuntimeApi, PassesTheTraceId) {
  ScratchFile payload("invoke-api-trace.json");
  payload.Write(PayloadWithEventId("trace"));
  RunResult r = RunBounded({KD_INVOKE_EXE, "--runtime-api", "--function", KD_API_FUNCTION_EXE,
                            "--event", payload.path(), "--trace-id", "Root=1-abc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "trace: Root=1-abc\nresult: null\n");
}

TEST(KinesisInvokeRuntimeApi, ErrorsArePrintedWithTheirFramesAndExitWithStatusOne) {
  ScratchFile bad("invoke-api-bad.json");
  bad.Write(R"({"Records":)");
  // A truncated JSON payload makes the invoker print the SyntaxError and exit 1.
  RunResult r = RunBounded({KD_INVOKE_EXE, "--runtime-api", "--event", bad.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: SyntaxError: unexpected end of JSON input\n");

  ScratchFile fault("invoke-api-fault.json");
  fault.Write(PayloadWithEventId("throw"));
  r = RunBounded(
      {KD_INVOKE_EXE, "--runtime-api", "--function", KD_API_FUNCTION_EXE, "--event", fault.path()});
  EXPECT_EQ(r.status, 1);
  const int line = LineOf(kApiFunctionSource, "// fault-line: throw");
  // Frames follow the error, each as "  at file:position function", starting with ThrowNow.
  EXPECT_THAT(r.out, StartsWith("error: runtime_error: the handler gave up\n"
                                "  at runtime_api/api_function.cpp:" +
                                std::to_string(line) + " ThrowNow\n"));
  EXPECT_THAT(r.out, HasSubstr(" Handler\n"));
}

TEST(KinesisInvokeRuntimeApi, UsageErrorsExitWithStatusTwo) {
  // The cases: --event missing, --port combined with --runtime-api, an event file that does not
  // exist, and a function that does not exist; each must exit with status 2 and print nothing on
  // stdout.
  const std::vector<std::vector<std::string>> cases = {
      {KD_INVOKE_EXE, "--runtime-api"},
      {KD_INVOKE_EXE, "--runtime-api", "--event", kOneRecordJson, "--port", "9001"},
      {KD_INVOKE_EXE, "--runtime-api", "--event", "/nonexistent/payload.json"},
      {KD_INVOKE_EXE, "--runtime-api", "--event", kOneRecordJson, "--function", "/nonexistent/f"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.back());
    RunResult r = RunBounded(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace hostingtest
