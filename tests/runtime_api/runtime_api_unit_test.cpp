// The pieces of the Runtime API loop: the address, the deadline, the
// invocation record, and the byte-exact error documents and headers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosting/internal/runtime_api.h"

namespace hosting::internal {
namespace {

TEST(RuntimeApiAddress, ParsesHostAndPortAndRejectsTheRest) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9001", {{"127.0.0.1", "9001"}}},
      {"localhost:1", {{"localhost", "1"}}},
      {"[::1]:65535", {{"::1", "65535"}}},
      {"", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":9001", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:9001x", std::nullopt},
      {"127.0.0.1:+9001", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"::1:9001", std::nullopt},
      {"[::1]9001", std::nullopt},
      {"[::1]:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<RuntimeApiAddress> got = ParseRuntimeApiAddress(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.want->first);
      EXPECT_EQ(got->port, c.want->second);
    }
  }
}

TEST(RuntimeApiDeadline, MillisecondsBecomeSecondsAndNanos) {
  struct Case {
    std::string millis;
    std::int64_t seconds, nanos;
  };
  const std::vector<Case> cases = {
      {"1700000000123", 1700000000, 123000000},
      {"1700000000000", 1700000000, 0},
      {"999", 0, 999000000},
      {"-1", 0, -1000000},  // before the epoch; the deadline normalises it
      {"", 0, 0},
      {"12x", 0, 0},
      {"99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    WireTime t = DeadlineFromMillis(c.millis);
    EXPECT_EQ(t.Seconds, c.seconds);
    EXPECT_EQ(t.Nanos, c.nanos);
  }
  EXPECT_EQ(DeadlineFrom(0, DeadlineFromMillis("-1").Nanos),
            InvocationContext::Clock::time_point(std::chrono::milliseconds(-1)));
}

TEST(RuntimeApiInvocation, HeadersFillTheInvokeRecord) {
  NextInvocation next;
  next.request_id = "8476a536-e9f4-11e8-9739-2dfe598c3fcd";
  next.deadline_ms = "1542409706888";
  next.function_arn = "arn:aws:lambda:us-east-2:123456789012:function:custom-runtime";
  next.trace_id = "Root=1-5bef4de7-ad49b0e87f6ef6c87fc2e700;Parent=9a9197af755a6419;Sampled=1";
  next.client_context = R"({"env":{"a":"b"}})";
  next.payload = {'{', '}'};
  InvokeArgs args = InvokeArgsFrom(next);
  EXPECT_EQ(args.RequestId, next.request_id);
  EXPECT_EQ(args.Deadline.Seconds, 1542409706);
  EXPECT_EQ(args.Deadline.Nanos, 888000000);
  EXPECT_EQ(args.InvokedFunctionArn, next.function_arn);
  EXPECT_EQ(args.XAmznTraceId, next.trace_id);
  EXPECT_EQ(std::string(args.ClientContext.begin(), args.ClientContext.end()), next.client_context);
  EXPECT_EQ(args.Payload, next.payload);
  EXPECT_TRUE(args.CognitoIdentityId.empty());
  EXPECT_TRUE(args.CognitoIdentityPoolId.empty());
}

TEST(RuntimeApiErrorDocument, AnErrorHasAnEmptyStackTrace) {
  ReplyError err;
  err.Message = "invalid character 'x' looking for beginning of value";
  err.Type = "SyntaxError";
  EXPECT_EQ(ErrorDocument(err),
            R"({"errorMessage":"invalid character 'x' looking for beginning of value",)"
            R"("errorType":"SyntaxError","stackTrace":[]})");
  EXPECT_EQ(ErrorTypeHeader(err), "Handled.SyntaxError");
}

TEST(RuntimeApiErrorDocument, AFaultListsItsFramesAsTextLines) {
  ReplyError fault;
  fault.Message = "the \"handler\" gave up";
  fault.Type = "runtime_error";
  fault.ShouldExit = true;
  fault.StackTrace = std::vector<ErrorFrame>{{"function/handler.cpp", 42, "handler"},
                                             {"hosting/invoke.cpp", 7, "Invoke"}};
  EXPECT_EQ(ErrorDocument(fault),
            R"({"errorMessage":"the \"handler\" gave up","errorType":"runtime_error",)"
            R"("stackTrace":["function/handler.cpp:42 handler","hosting/invoke.cpp:7 Invoke"]})");
  EXPECT_EQ(ErrorTypeHeader(fault), "Unhandled.runtime_error");
}

TEST(RuntimeApiErrorDocument, TheErrorTypeHeaderKeepsPrintableAsciiOnly) {
  struct Case {
    std::string type;
    bool fault;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", false, "Handled"},
      {"", true, "Unhandled"},
      {"Box<int, char>", true, "Unhandled.Box<int, char>"},
      {"evil\r\nX-Injected: 1", false, "Handled.evilX-Injected: 1"},
      {"caf\xC3\xA9", false, "Handled.caf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ReplyError err;
    err.Type = c.type;
    err.ShouldExit = c.fault;
    EXPECT_EQ(ErrorTypeHeader(err), c.want);
  }
}

TEST(RuntimeApiPath, RequestIdsBecomeOnePathSegment) {
  EXPECT_EQ(EscapePathSegment("8476a536-e9f4-11e8-9739-2dfe598c3fcd"),
            "8476a536-e9f4-11e8-9739-2dfe598c3fcd");
  EXPECT_EQ(EscapePathSegment("a.b_c~d"), "a.b_c~d");
  EXPECT_EQ(EscapePathSegment("../x y/?#%"), "..%2Fx%20y%2F%3F%23%25");
  EXPECT_EQ(EscapePathSegment("\xC3\xA9\r\n"), "%C3%A9%0D%0A");
}

TEST(RuntimeApiPath, DotSegmentsAreEncodedSoTheyNameNoOtherPath) {
  struct Case {
    std::string id, want;
  };
  const std::vector<Case> cases = {
      {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {".a", ".a"}, {"a..", "a.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(EscapePathSegment(c.id), c.want);
  }
}

TEST(RuntimeApiConcurrency, IsAWholeNumberOfLoopsWithinTheLimit) {
  struct Case {
    const char* value;
    std::optional<int> want;
  };
  const std::vector<Case> cases = {
      {nullptr, 1},
      {"", 1},
      {"1", 1},
      {"4", 4},
      {"08", 8},
      {"1024", 1024},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {"1025", std::nullopt},
      {"2x", std::nullopt},
      {" 2", std::nullopt},
      {"4.0", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"many", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "<unset>");
    EXPECT_EQ(ParseMaxConcurrency(c.value), c.want);
  }
}

}  // namespace
}  // namespace hosting::internal
