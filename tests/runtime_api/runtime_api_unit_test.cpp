// The pieces of the Runtime API loop: the address, the deadline, the
// invocation record, and the byte-exact error documents and headers.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosting/internal/runtime_api.h"

namespace hosting::internal {
namespace {

// ParseRuntimeApiAddress splits "host:port" at the port's colon and strips the brackets from an
// IPv6 host. The port stays text, and it must be plain decimal digits between 1 and 65535 with
// nothing after it.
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
    // An ASSERT here ends the whole test on the first mismatch, so c.want is never dereferenced
    // when it is empty.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.want->first);
      EXPECT_EQ(got->port, c.want->second);
    }
  }
}

// DeadlineFromMillis reads signed decimal milliseconds since the epoch. A number that fits in 64
// bits but not in the clock clamps to the clock's max() or min(). Text that is not such a number
// gives the default time_point, the epoch.
TEST(RuntimeApiDeadline, MillisecondsSinceTheEpochBecomeTheInstant) {
  using Clock = InvocationContext::Clock;
  struct Case {
    std::string millis;
    Clock::time_point want;
  };
  const std::vector<Case> cases = {
      {"1700000000123", Clock::time_point(std::chrono::milliseconds(1700000000123))},
      {"1700000000000", Clock::time_point(std::chrono::seconds(1700000000))},
      {"999", Clock::time_point(std::chrono::milliseconds(999))},
      {"-1", Clock::time_point(std::chrono::milliseconds(-1))},  // before the epoch
      {"-1001", Clock::time_point(std::chrono::milliseconds(-1001))},
      // Beyond the clock's range: its last and first instants.
      {"9223372036854775807", Clock::time_point::max()},
      {"-9223372036854775808", Clock::time_point::min()},
      {"", Clock::time_point()},
      {"12x", Clock::time_point()},
      {"+5", Clock::time_point()},
      {"99999999999999999999", Clock::time_point()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    EXPECT_EQ(DeadlineFromMillis(c.millis), c.want);
  }
}

// The NextInvocation strings are copied as they are; only deadline_ms is converted, from epoch
// milliseconds into a time_point.
TEST(RuntimeApiInvocation, HeadersFillTheInvocation) {
  NextInvocation next;
  next.request_id = "8476a536-e9f4-11e8-9739-2dfe598c3fcd";
  next.deadline_ms = "1542409706888";
  next.function_arn = "arn:aws:lambda:us-east-2:123456789012:function:custom-runtime";
  next.trace_id = "Root=1-5bef4de7-ad49b0e87f6ef6c87fc2e700;Parent=9a9197af755a6419;Sampled=1";
  next.client_context = R"({"env":{"a":"b"}})";
  next.payload = {'{', '}'};
  const Invocation invocation = InvocationFrom(next);
  EXPECT_EQ(invocation.request_id, next.request_id);
  EXPECT_EQ(invocation.deadline,
            InvocationContext::Clock::time_point(std::chrono::milliseconds(1542409706888)));
  EXPECT_EQ(invocation.function_arn, next.function_arn);
  EXPECT_EQ(invocation.trace_id, next.trace_id);
  EXPECT_EQ(invocation.client_context, next.client_context);
  EXPECT_EQ(invocation.payload, next.payload);
}

// Both InvocationFrom overloads must produce the same Invocation, whether the deadline arrives as
// millisecond text or as a seconds and nanoseconds WireTime.
TEST(RuntimeApiInvocation, IsTheInvocationTheRpcCallDescribes) {
  // The same invocation as each mode's wire format gives it.
  struct Case {
    std::string deadline_ms;
    WireTime deadline;
    std::string client_context;
  };
  // For -1 ms the WireTime is {-1 s, +999000000 ns}, which sums to -0.001 s. For -1001 it is {-1
  // s, -1000000 ns}, which sums to -1.001 s. Both a positive and a negative nanosecond part must
  // therefore convert correctly.
  const std::vector<Case> cases = {
      {"1542409706888", {1542409706, 888000000}, R"({"env":{"a":"b"}})"},
      {"0", {0, 0}, ""},
      {"-1", {-1, 999000000}, ""},
      {"-1001", {-1, -1000000}, R"({"custom":{"k":"é"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deadline_ms);
    NextInvocation next;
    next.request_id = "req-1";
    next.deadline_ms = c.deadline_ms;
    next.function_arn = "arn:aws:lambda:us-east-2:123456789012:function:f";
    next.trace_id = "Root=1-5bef4de7";
    next.client_context = c.client_context;
    next.payload = {'{', '}'};
    InvokeArgs args;
    args.RequestId = next.request_id;
    args.Deadline = c.deadline;
    args.InvokedFunctionArn = next.function_arn;
    args.XAmznTraceId = next.trace_id;
    // ClientContext is filled byte by byte from the text, so a non-ASCII character such as é must
    // come through unchanged.
    args.ClientContext.assign(c.client_context.begin(), c.client_context.end());
    args.Payload = next.payload;
    // CognitoIdentityId is set but never compared, because the NextInvocation side has no matching
    // field.
    args.CognitoIdentityId = "us-east-1:identity";
    const Invocation api = InvocationFrom(next);
    const Invocation rpc = InvocationFrom(args);
    EXPECT_EQ(api.payload, rpc.payload);
    EXPECT_EQ(api.request_id, rpc.request_id);
    EXPECT_EQ(api.trace_id, rpc.trace_id);
    EXPECT_EQ(api.deadline, rpc.deadline);
    EXPECT_EQ(api.function_arn, rpc.function_arn);
    EXPECT_EQ(api.client_context, rpc.client_context);
  }
}

// With ShouldExit left false and no StackTrace set, the document still ends with an empty
// "stackTrace" array, and the header prefix is "Handled.".
TEST(RuntimeApiErrorDocument, AnErrorHasAnEmptyStackTrace) {
  ReplyError err;
  err.Message = "invalid character 'x' looking for beginning of value";
  err.Type = "SyntaxError";
  EXPECT_EQ(ErrorDocument(err),
            R"({"errorMessage":"invalid character 'x' looking for beginning of value",)"
            R"("errorType":"SyntaxError","stackTrace":[]})");
  EXPECT_EQ(ErrorTypeHeader(err), "Handled.SyntaxError");
}

// With ShouldExit set, the header prefix is "Unhandled.". Each frame is rendered as "file:line
// function", and quotes in the message are JSON-escaped.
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

// The header drops every byte outside printable ASCII, such as CR, LF and UTF-8 sequences, while
// spaces and angle brackets stay. An empty type gives the bare prefix with no dot.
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

// A refusal's body goes into a log line as a JSON string: its control
// bytes and invalid UTF-8 never reach the log as they are (before: only
// CR and LF were replaced, and an escape sequence went out raw).
TEST(RuntimeApiRefusal, TheBodyIsQuotedAndCutBetweenCharacters) {
  struct Case {
    std::string body, want;
  };
  // The body is cut to at most 200 bytes, and "..." is added outside the quotes. With 199 x's
  // followed by the two-byte é, the é would end at byte 201, so it is dropped whole. Each invalid
  // byte, such as 0xff or 0xfe, becomes U+FFFD.
  const std::vector<Case> cases = {
      {R"({"errorType":"InvalidStateTransition"})",
       R"("{\"errorType\":\"InvalidStateTransition\"}")"},
      {"", R"("")"},
      {std::string("a\x1b[31mb\x07\r\n\0c", 12), R"("a\u001b[31mb\u0007\r\n\u0000c")"},
      {"\xff\xfe", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string(199, 'x') + "\xC3\xA9", "\"" + std::string(199, 'x') + "\"..."},
      {std::string(250, 'y'), "\"" + std::string(200, 'y') + "\"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuotedRefusal(c.body), c.want);
  }
}

// Letters, digits and ".-_~" pass through. Every other byte is percent-encoded with uppercase hex,
// one escape per byte, so é becomes %C3%A9.
TEST(RuntimeApiPath, RequestIdsBecomeOnePathSegment) {
  EXPECT_EQ(EscapePathSegment("8476a536-e9f4-11e8-9739-2dfe598c3fcd"),
            "8476a536-e9f4-11e8-9739-2dfe598c3fcd");
  EXPECT_EQ(EscapePathSegment("a.b_c~d"), "a.b_c~d");
  EXPECT_EQ(EscapePathSegment("../x y/?#%"), "..%2Fx%20y%2F%3F%23%25");
  EXPECT_EQ(EscapePathSegment("\xC3\xA9\r\n"), "%C3%A9%0D%0A");
}

// Only a segment made entirely of "." or ".." has its dots encoded, since only those would move
// along the path. "..." and dots mixed with other characters stay literal.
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

// An unset (null) or empty value means one loop. Otherwise the value must be plain decimal digits,
// leading zeros allowed, with a result from 1 to 1024.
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
    // SCOPED_TRACE is never given the null pointer; an unset value is traced as a placeholder
    // instead.
    SCOPED_TRACE(c.value != nullptr ? c.value : "<unset>");
    EXPECT_EQ(ParseMaxConcurrency(c.value), c.want);
  }
}

}  // namespace
}  // namespace hosting::internal
