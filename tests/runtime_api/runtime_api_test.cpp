// The function's executables pulling their invocations from a Runtime API
// server, the way today's Lambda runtimes run them: our own server for every
// path, and a third-party one (@vercel/fun) for the packaged bootstrap.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"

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

const std::string kOneRecordJson = SourcePath("examples/one-record.json");
const std::string kApiFunctionSource = SourcePath("tests/runtime_api/api_function.cpp");

// A standard log line: "2006/01/02 15:04:05 " and the message.
const char* const kLogPrefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The executables that serve the Runtime API with the real handler: the
// development build, and the packaged bootstrap where one is built.
std::vector<std::string> RealFunctions() {
  std::vector<std::string> exes = {KD_FUNCTION_EXE};
#ifdef KD_BOOTSTRAP_EXE
  exes.push_back(KD_BOOTSTRAP_EXE);
#endif
  return exes;
}

// The executables with the misbehaving handler: as built for development,
// and linked as the packaged bootstrap is, where that is built.
std::vector<std::string> ApiFunctions() {
  std::vector<std::string> exes = {KD_API_FUNCTION_EXE};
#ifdef KD_API_FUNCTION_PACKAGED_EXE
  exes.push_back(KD_API_FUNCTION_PACKAGED_EXE);
#endif
  return exes;
}

// A payload of one record whose event id is `event_id`.
std::string PayloadWithEventId(const std::string& event_id) {
  return R"({"Records":[{"eventID":")" + event_id + R"(","kinesis":{"data":"SGVsbG8="}}]})";
}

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
  ApiFunction(const std::string& exe, const std::string& api,
              const std::vector<std::string>& args = {})
      : out_("api-stdout"), err_("api-stderr") {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = Child::Start(argv, {"AWS_LAMBDA_RUNTIME_API=" + api, "TZ=UTC"},
                          {Redirect::kFile, out_.path()}, {Redirect::kFile, err_.path()});
  }

  Child& child() { return child_; }
  std::string Stdout() const { return ReadFile(out_.path()); }
  std::string Stderr() const { return ReadFile(err_.path()); }

 private:
  ScratchFile out_;
  ScratchFile err_;
  Child child_;
};

// Queues an invocation and waits for what the function posts back.
ApiPost InvokeOn(RuntimeApiServer& server, ApiInvocation inv) {
  server.Enqueue(std::move(inv));
  std::optional<ApiPost> post = server.WaitPost(kBound);
  EXPECT_TRUE(post.has_value()) << "no reply within the bound";
  return post.value_or(ApiPost{});
}

class RuntimeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("_LAMBDA_SERVER_PORT") != nullptr) {
      GTEST_SKIP() << "_LAMBDA_SERVER_PORT is set: the functions would serve RPC instead";
    }
    ASSERT_EQ(server_.Start(), "");
  }

  ApiPost Invoke(ApiInvocation inv) { return InvokeOn(server_, std::move(inv)); }

  RuntimeApiServer server_;
};

TEST_F(RuntimeApiTest, ASuccessfulInvocationDumpsTheBatchAndPostsNull) {
  const std::string dump = ReadGolden("one-record.dump");
  ASSERT_FALSE(dump.empty());
  for (const std::string& exe : RealFunctions()) {
    SCOPED_TRACE(exe);
    RuntimeApiServer server;
    ASSERT_EQ(server.Start(), "");
    ApiFunction fn(exe, server.Address());
    ASSERT_TRUE(fn.child().ok());
    for (const std::string id : {"req-1", "req-2"}) {
      SCOPED_TRACE(id);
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
  EXPECT_EQ(bad.error_type, "Handled.SyntaxError");
  EXPECT_THAT(bad.body, MatchesRegex(R"(\{"errorMessage":"[^"]+","errorType":"SyntaxError",)"
                                     R"("stackTrace":\[\]\})"));
  EXPECT_EQ(fn.Stdout(), "") << "nothing is dumped for a payload that cannot be read";

  ApiPost good = Invoke({"good", PayloadWithEventId("e-1"), 0, "", "", ""});
  EXPECT_EQ(good.kind, ApiPost::Kind::kResponse);
  EXPECT_EQ(good.body, "null");
  EXPECT_THAT(fn.Stdout(), StartsWith("(kinesis.EventBatch) {\n"));
  EXPECT_EQ(fn.Stderr(), "");
}

TEST_F(RuntimeApiTest, ABadClientContextPostsAnErrorWithoutCallingTheHandler) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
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
    ApiPost fault = InvokeOn(server, {"boom", PayloadWithEventId("throw"), 0, "", "", ""});
    EXPECT_EQ(fault.kind, ApiPost::Kind::kError);
    EXPECT_EQ(fault.request_id, "boom");
    EXPECT_EQ(fault.error_type, "Unhandled.runtime_error");
    EXPECT_THAT(fault.body, StartsWith(R"({"errorMessage":"the handler gave up",)"
                                       R"("errorType":"runtime_error","stackTrace":[")"));
    const int line = LineOf(kApiFunctionSource, "// fault-line: throw");
    ASSERT_GT(line, 0);
    EXPECT_THAT(fault.body, HasSubstr("\"runtime_api/api_function.cpp:" + std::to_string(line) +
                                      " ThrowNow\""));
    EXPECT_THAT(fault.body, HasSubstr(" Handler\""));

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
  EXPECT_EQ(Invoke({"t-1", PayloadWithEventId("trace"), 0, "", trace, ""}).body, "null");
  EXPECT_EQ(Invoke({"t-2", PayloadWithEventId("trace"), 0, "", "", ""}).body, "null");
  EXPECT_EQ(fn.Stdout(), "trace: " + trace + "\ntrace: <unset>\n");
}

TEST_F(RuntimeApiTest, AnInitFaultIsPostedAndEndsTheProcess) {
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
  EXPECT_EQ(fn.child().Wait(), 1);
  EXPECT_THAT(fn.Stderr(),
              MatchesRegex(std::string(kLogPrefix) + "init: logic_error: no handler today\n"));
  EXPECT_FALSE(server_.WaitNextRequests(1, std::chrono::milliseconds(0)))
      << "no invocation is asked for after an init fault";
}

TEST_F(RuntimeApiTest, AnAddressThatCannotBeParsedLogsOneLineAndExits) {
  for (const std::string api : {"", "nonsense", "127.0.0.1:http", "127.0.0.1:70000"}) {
    SCOPED_TRACE(api);
    ApiFunction fn(KD_FUNCTION_EXE, api);
    EXPECT_EQ(fn.child().Wait(), 1);
    EXPECT_THAT(fn.Stderr(),
                MatchesRegex(std::string(kLogPrefix) +
                             "AWS_LAMBDA_RUNTIME_API: want host:port, got \"" + api + "\"\n"));
    EXPECT_EQ(fn.Stdout(), "");
  }
}

TEST_F(RuntimeApiTest, AServerThatGoesAwayEndsTheProcessAfterBoundedRetries) {
  ApiFunction fn(KD_FUNCTION_EXE, server_.Address());
  EXPECT_EQ(Invoke({"one", PayloadWithEventId("e-1"), 0, "", "", ""}).body, "null");
  ASSERT_TRUE(server_.WaitNextRequests(2, kBound)) << "the function asks for the next invocation";
  server_.Stop();
  EXPECT_EQ(fn.child().Wait(), 1);
  const std::string err = fn.Stderr();
  EXPECT_EQ(CountLines(err), 1) << err;
  EXPECT_THAT(err, MatchesRegex(std::string(kLogPrefix) +
                                "runtime api: GET /2018-06-01/runtime/invocation/next: "
                                ".*\\(gave up after 5 tries\\)\n"));
}

TEST_F(RuntimeApiTest, NoServerAtAllEndsTheProcessAfterBoundedRetries) {
  const std::string api = "127.0.0.1:" + std::to_string(FreePort());
  ApiFunction fn(KD_FUNCTION_EXE, api);
  EXPECT_EQ(fn.child().Wait(), 1);
  EXPECT_THAT(fn.Stderr(), MatchesRegex(std::string(kLogPrefix) +
                                        "runtime api: GET /2018-06-01/runtime/invocation/next: "
                                        "connect " +
                                        api + ": .*\\(gave up after 5 tries\\)\n"));
}

TEST_F(RuntimeApiTest, WithNeitherVariableTheFunctionSaysSoAndExits) {
  if (std::getenv("AWS_LAMBDA_RUNTIME_API") != nullptr) GTEST_SKIP();
  ScratchFile err("neither-stderr");
  Child child =
      Child::Start({KD_FUNCTION_EXE}, {}, {Redirect::kNull, {}}, {Redirect::kFile, err.path()});
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_THAT(ReadFile(err.path()),
              MatchesRegex(std::string(kLogPrefix) +
                           "neither _LAMBDA_SERVER_PORT nor AWS_LAMBDA_RUNTIME_API is set: .*\n"));
}

// The packaged bootstrap under a third-party Runtime API server: @vercel/fun
// unpacks the zip, starts `bootstrap` with AWS_LAMBDA_RUNTIME_API and
// invokes it with the sample event.
TEST(RuntimeApiPeerTest, ThePackagedBootstrapRunsUnderVercelFun) {
#ifndef KD_PACKAGE_ZIP
  GTEST_SKIP() << "no deployment package in this build";
#else
  const char* dir_env = std::getenv("KD_RUNTIME_API_PEER_DIR");
  const std::string dir = dir_env != nullptr ? dir_env : KD_RUNTIME_API_PEER_DIR;
  const std::string module = dir + "/node_modules/@vercel/fun";
  if (::access((module + "/package.json").c_str(), R_OK) != 0 ||
      ::access("/usr/bin/node", X_OK) != 0) {
    GTEST_SKIP() << "@vercel/fun is not installed in " << dir << " (scripts/setup installs it)";
  }
  RunResult r = RunBounded({"/usr/bin/node", SourcePath("tests/runtime_api/fun_peer.js"), module,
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
  RunResult r = RunBounded({KD_INVOKE_EXE, "--runtime-api", "--event", bad.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: SyntaxError: unexpected end of JSON input\n");

  ScratchFile fault("invoke-api-fault.json");
  fault.Write(PayloadWithEventId("throw"));
  r = RunBounded(
      {KD_INVOKE_EXE, "--runtime-api", "--function", KD_API_FUNCTION_EXE, "--event", fault.path()});
  EXPECT_EQ(r.status, 1);
  const int line = LineOf(kApiFunctionSource, "// fault-line: throw");
  EXPECT_THAT(r.out, StartsWith("error: runtime_error: the handler gave up\n"
                                "  at runtime_api/api_function.cpp:" +
                                std::to_string(line) + " ThrowNow\n"));
  EXPECT_THAT(r.out, HasSubstr(" Handler\n"));
}

TEST(KinesisInvokeRuntimeApi, UsageErrorsExitWithStatusTwo) {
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
