// One invocation as "Function.Invoke" runs it: context, client context,
// payload reading, the handler, and the error and fault replies.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/context.h"
#include "hosting/hosting.h"
#include "json/errors.h"
#include "json/json.h"
#include "kinesis/records.h"
#include "testsupport/capture.h"

// Throwing code for the fault tests. The lines of the throws are checked
// against the frames of the fault replies.
namespace hosting_probe {

// Thrown by pointer in ThrowPointer; its type name is what the fault reply must report.
struct Oops {
  int code = 0;
};

// A handler error of this test's own.
struct NotToday {
  // Error() is what gives the reply its message "not today" when a handler returns or throws this
  // type.
  std::string Error() const { return "not today"; }
};
REFLECT_RECORD(hosting_probe, NotToday, (), ())

const int kThrowLine = __LINE__ + 2;
// noinline keeps ThrowFromHandler as a frame of its own, so the innermost frame of the trace names
// it.
[[gnu::noinline]] void ThrowFromHandler(const std::string& what) {
  throw std::runtime_error(what);
}

// Plus three points at the line of the throw at depth zero.
const int kRecurseThrowLine = __LINE__ + 3;
// Plus three here points one line further, at the recursive call.
const int kRecurseCallLine = __LINE__ + 3;
[[gnu::noinline]] int Recurse(int depth) {
  if (depth == 0) throw std::logic_error("bottom");
  return Recurse(depth - 1) + 1;
}

[[gnu::noinline]] void ThrowPointer() {
  // Static so that the pointer still points at a live object after the throw leaves the function.
  static const Oops oops{7};
  throw &oops;
}

}  // namespace hosting_probe

namespace hosting {

// Lets gtest print a frame as {path:line label} when a frame comparison fails.
void PrintTo(const ErrorFrame& f, std::ostream* out) {
  *out << '{' << f.Path << ':' << f.Line << ' ' << f.Label << '}';
}

namespace {

using ::hosting_probe::NotToday;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Conversions between the byte vectors of the RPC records and text.
std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string Text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

// One fully populated record; its data field decodes to the bytes "Hello" that
// GoodPayloadGetsNullAndNoError checks.
constexpr std::string_view kOneRecord =
    R"({"Records":[{"awsRegion":"us-east-1","eventID":"shard-0:42",)"
    R"("kinesis":{"approximateArrivalTimestamp":1428537600.5,"data":"SGVsbG8=",)"
    R"("partitionKey":"pk-1","sequenceNumber":"42"}}]})";

// What a test handler saw, and what it is told to do.
struct Probe {
  // Decides the handler's result; when it is unset the handler returns no error.
  std::function<reflect::error(const InvocationContext&, const kinesis::EventBatch&)> act;
  int calls = 0;
  // A copy, so the test can look at the context's state after Invoke has returned.
  std::optional<InvocationContext> ctx;  // a copy of the context it was given
  // The starting values differ from anything a live context reports, so a test can tell that the
  // handler recorded them.
  bool done_during_call = true;
  std::string err_during_call = "unset";
  kinesis::EventBatch batch;
};

// A raw handler over a typed handler of the shape (context, event) that
// records what it sees in `probe`.
RawHandler Adapted(Probe& probe) {
  std::function<reflect::error(const InvocationContext&, kinesis::EventBatch)> typed =
      [&probe](const InvocationContext& ctx, kinesis::EventBatch batch) -> reflect::error {
    ++probe.calls;
    probe.ctx.emplace(ctx);
    // Done and Err are read inside the call; the copy in ctx is read again after the call to see
    // how the context ended.
    probe.done_during_call = ctx.Done();
    probe.err_during_call = ctx.Err().Error();
    probe.batch = batch;
    return probe.act ? probe.act(ctx, batch) : reflect::error{};
  };
  return adaptHandler(typed);
}

// Runs the RPC call's record as "Function.Invoke" runs it.
InvokeReply Invoke(const RawHandler& handler, InvokeArgs args) {
  // InvocationFrom converts the RPC arguments the way the server does, so these tests cover that
  // conversion too.
  return hosting::Invoke(handler, internal::InvocationFrom(std::move(args)));
}

InvokeArgs ArgsFor(std::string_view payload) {
  InvokeArgs args;
  args.Payload = Bytes(payload);
  args.RequestId = "req-1";
  args.InvokedFunctionArn = "arn:aws:lambda:us-east-1:000000000000:function:demo";
  // A deadline 900 seconds ahead keeps the context from being done during the call.
  args.Deadline.Seconds = std::time(nullptr) + 900;
  return args;
}

TEST(Invoke, GoodPayloadGetsNullAndNoError) {
  Probe probe;
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor(kOneRecord));
  EXPECT_EQ(Text(reply.Payload), "null");
  EXPECT_FALSE(reply.Error.has_value());
  EXPECT_EQ(probe.calls, 1);
  ASSERT_TRUE(probe.batch.Records.has_value());
  ASSERT_THAT(*probe.batch.Records, SizeIs(1));
  EXPECT_EQ((*probe.batch.Records)[0].EventID, "shard-0:42");
  ASSERT_TRUE((*probe.batch.Records)[0].Kinesis.Data.has_value());
  EXPECT_EQ(Text(*(*probe.batch.Records)[0].Kinesis.Data), "Hello");
}

TEST(Invoke, HandlerWithoutContextIsAdaptedToo) {
  // Unary plus turns the lambda into a plain function pointer, which cannot capture, so the count
  // lives in a static that is reset on every run.
  static int calls = 0;
  calls = 0;
  RawHandler raw = adaptHandler(+[](kinesis::EventBatch batch) -> reflect::error {
    ++calls;
    // The payload null leaves Records absent rather than empty.
    EXPECT_FALSE(batch.Records.has_value());
    return {};
  });
  InvokeReply reply = Invoke(raw, ArgsFor("null"));
  EXPECT_EQ(Text(reply.Payload), "null");
  EXPECT_FALSE(reply.Error.has_value());
  EXPECT_EQ(calls, 1);
}

TEST(Invoke, UnreadablePayloadGetsTheReadersErrorAndTheHandlerIsNotCalled) {
  struct Case {
    std::string_view payload;
    std::string_view type;
  };
  // The cases cover truncated input, empty input, trailing text, wrong field types and malformed
  // base64.
  const Case cases[] = {
      {R"({"Records":)", "SyntaxError"},
      {"", "SyntaxError"},
      {R"({"Records":[]} x)", "SyntaxError"},
      {R"({"Records":[{"awsRegion":5}]})", "UnmarshalTypeError"},
      {R"({"Records":[{"kinesis":{"approximateArrivalTimestamp":"x"}}]})", "UnmarshalTypeError"},
      {R"({"Records":[{"kinesis":{"data":"SGVsbG8"}}]})", "CorruptInputError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    kinesis::EventBatch scratch;
    // The expected error is taken from the JSON reader itself on the same payload.
    reflect::error want = json::Unmarshal(c.payload, scratch);
    ASSERT_TRUE(want);
    Probe probe;
    InvokeReply reply = Invoke(Adapted(probe), ArgsFor(c.payload));
    // The payload is read before the handler is called, so an unreadable payload never reaches it.
    EXPECT_EQ(probe.calls, 0);
    EXPECT_THAT(reply.Payload, IsEmpty());
    ASSERT_TRUE(reply.Error.has_value());
    EXPECT_EQ(reply.Error->Message, want.Error());
    EXPECT_EQ(reply.Error->Type, c.type);
    EXPECT_FALSE(reply.Error->StackTrace.has_value());
    EXPECT_FALSE(reply.Error->ShouldExit);
  }
}

TEST(Invoke, SyntaxErrorMessageIsTheReadersText) {
  Probe probe;
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor(R"({"Records":)"));
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Message, "unexpected end of JSON input");
  EXPECT_EQ(reply.Error->Type, "SyntaxError");
}

TEST(Invoke, HandlerErrorBecomesAnErrorReply) {
  Probe probe;
  probe.act = [](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
    return NotToday{};
  };
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor("{}"));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_THAT(reply.Payload, IsEmpty());
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Message, "not today");
  EXPECT_EQ(reply.Error->Type, "NotToday");
  EXPECT_FALSE(reply.Error->StackTrace.has_value());
  EXPECT_FALSE(reply.Error->ShouldExit);
}

TEST(Invoke, ClientContextIsReadOnlyWhenPresent) {
  Probe probe;
  InvokeArgs args = ArgsFor("{}");
  // Client, env and custom are all filled in, and each must reach the context's ClientContext.
  args.ClientContext =
      Bytes(R"({"Client":{"app_title":"t","installation_id":"i-1"},"env":{"a":"b"},)"
            R"("custom":{"k":"v"}})");
  InvokeReply reply = Invoke(Adapted(probe), args);
  EXPECT_FALSE(reply.Error.has_value());
  ASSERT_EQ(probe.calls, 1);
  const ClientInfo& cc = probe.ctx->Info().ClientContext;
  EXPECT_EQ(cc.Client.AppTitle, "t");
  EXPECT_EQ(cc.Client.InstallationID, "i-1");
  ASSERT_TRUE(cc.Env.has_value());
  EXPECT_EQ(cc.Env->at("a"), "b");
  ASSERT_TRUE(cc.Custom.has_value());
  EXPECT_EQ(cc.Custom->at("k"), "v");

  // Without a client context, the handler still runs and sees default values: no env and an empty
  // app title.
  Probe empty;
  InvokeReply empty_reply = Invoke(Adapted(empty), ArgsFor("{}"));
  EXPECT_FALSE(empty_reply.Error.has_value());
  ASSERT_EQ(empty.calls, 1);
  EXPECT_FALSE(empty.ctx->Info().ClientContext.Env.has_value());
  EXPECT_EQ(empty.ctx->Info().ClientContext.Client.AppTitle, "");
}

TEST(Invoke, InvalidClientContextGetsAnErrorReplyAndTheHandlerIsNotCalled) {
  // Truncated text, non-JSON, a wrong field type and an array instead of an object.
  const std::string_view cases[] = {"{", "not json", R"({"Client":5})", "[1]"};
  for (std::string_view cc : cases) {
    SCOPED_TRACE(cc);
    hosting::ClientInfo scratch;
    reflect::error want = json::Unmarshal(cc, scratch);
    ASSERT_TRUE(want);
    Probe probe;
    InvokeArgs args = ArgsFor(kOneRecord);
    args.ClientContext = Bytes(cc);
    InvokeReply reply = Invoke(Adapted(probe), args);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_THAT(reply.Payload, IsEmpty());
    ASSERT_TRUE(reply.Error.has_value());
    EXPECT_EQ(reply.Error->Message, want.Error());
    // The type is whatever errorTypeName gives for the reader's own error.
    EXPECT_EQ(reply.Error->Type, errorTypeName(want));
    EXPECT_FALSE(reply.Error->ShouldExit);
    EXPECT_FALSE(reply.Error->StackTrace.has_value());
  }
}

TEST(Invoke, InvocationInfoCarriesRequestAndArnButNeverTheCognitoIds) {
  Probe probe;
  InvokeArgs args = ArgsFor("{}");
  args.RequestId = "req-42";
  args.CognitoIdentityId = "us-east-1:identity";
  args.CognitoIdentityPoolId = "us-east-1:pool";
  InvokeReply reply = Invoke(Adapted(probe), args);
  EXPECT_FALSE(reply.Error.has_value());
  ASSERT_EQ(probe.calls, 1);
  const InvocationInfo& info = probe.ctx->Info();
  EXPECT_EQ(info.AwsRequestID, "req-42");
  EXPECT_EQ(info.InvokedFunctionArn, "arn:aws:lambda:us-east-1:000000000000:function:demo");
  // The Cognito ids are set in the arguments, yet the context's identity stays empty.
  EXPECT_EQ(info.Identity.CognitoIdentityID, "");
  EXPECT_EQ(info.Identity.CognitoIdentityPoolID, "");
}

TEST(Invoke, TraceIdIsStoredUnderItsKey) {
  struct Case {
    std::string trace;
  };
  // An empty trace id is stored too, as an empty value under the key.
  const Case cases[] = {{"Root=1-5e1b4151-5ac6c58f5b5daa6532e4f5b8"}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    Probe probe;
    InvokeArgs args = ArgsFor("{}");
    args.XAmznTraceId = c.trace;
    (void)Invoke(Adapted(probe), args);
    ASSERT_EQ(probe.calls, 1);
    std::optional<std::string_view> v = probe.ctx->Value("x-amzn-trace-id");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.trace);
    // Lookup uses the exact lower-case key, so another spelling or an empty key finds nothing.
    EXPECT_FALSE(probe.ctx->Value("X-Amzn-Trace-Id").has_value());
    EXPECT_FALSE(probe.ctx->Value("").has_value());
  }
}

TEST(Invoke, ContextCarriesTheInvocationsOutput) {
  Probe probe;
  probe.act = [](const InvocationContext& ctx, const kinesis::EventBatch&) -> reflect::error {
    EXPECT_TRUE(ctx.Output().DumpsWanted());
    // The dump written through the context goes to the process's standard output, where
    // CaptureStdout collects it.
    ctx.Output().WriteDump([](strfmt::Writer& out) { out.Write("the dump\n"); });
    return {};
  };
  InvokeReply reply;
  const std::string out =
      testsupport::CaptureStdout([&] { reply = Invoke(Adapted(probe), ArgsFor("{}")); });
  EXPECT_FALSE(reply.Error.has_value());
  ASSERT_EQ(probe.calls, 1);
  EXPECT_EQ(out, "the dump\n");
}

TEST(Invoke, ContextHasTheDeadlineAndIsCancelledWhenTheCallEnds) {
  Probe probe;
  InvokeArgs args = ArgsFor("{}");
  // 1500000000 nanoseconds is more than a second; the context's deadline must equal DeadlineFrom
  // applied to the same pair.
  args.Deadline = {std::time(nullptr) + 900, 1500000000};
  (void)Invoke(Adapted(probe), args);
  ASSERT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.ctx->Deadline(), DeadlineFrom(args.Deadline.Seconds, args.Deadline.Nanos));
  EXPECT_FALSE(probe.done_during_call);
  EXPECT_EQ(probe.err_during_call, "");
  // The copy the handler kept sees the end of the call.
  EXPECT_TRUE(probe.ctx->Done());
  EXPECT_EQ(probe.ctx->Err().Error(), "context canceled");
}

TEST(Invoke, ContextPastItsDeadlineIsDoneAtOnceButTheHandlerStillRuns) {
  Probe probe;
  InvokeArgs args = ArgsFor(kOneRecord);
  // A deadline long past, with negative nanoseconds, makes the context done before the handler
  // starts, yet the handler still runs and the reply is null.
  args.Deadline = {100, -1};
  InvokeReply reply = Invoke(Adapted(probe), args);
  EXPECT_EQ(Text(reply.Payload), "null");
  ASSERT_EQ(probe.calls, 1);
  EXPECT_TRUE(probe.done_during_call);
  EXPECT_EQ(probe.err_during_call, "context deadline exceeded");
  // The deadline error remains after the call and is not replaced by the cancellation at its end.
  EXPECT_EQ(probe.ctx->Err().Error(), "context deadline exceeded");
}

TEST(Invoke, ContextIsCancelledWhenTheHandlerFaults) {
  Probe probe;
  probe.act = [](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
    hosting_probe::ThrowFromHandler("late");
    return {};
  };
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor("{}"));
  ASSERT_EQ(probe.calls, 1);
  ASSERT_TRUE(reply.Error.has_value());
  // Even when the handler throws, the context is cancelled once the call ends.
  EXPECT_TRUE(probe.ctx->Done());
  EXPECT_EQ(probe.ctx->Err().Error(), "context canceled");
}

TEST(Invoke, ThrowingHandlerGetsAFaultReplyWithTheFramesOfTheThrow) {
  Probe probe;
  probe.act = [](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
    hosting_probe::ThrowFromHandler("boom");
    return {};
  };
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor(kOneRecord));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_THAT(reply.Payload, IsEmpty());
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Message, "boom");
  EXPECT_EQ(reply.Error->Type, "runtime_error");
  EXPECT_TRUE(reply.Error->ShouldExit);
  ASSERT_TRUE(reply.Error->StackTrace.has_value());
  // At least two frames: the throw and the lambda that called it.
  ASSERT_THAT(*reply.Error->StackTrace, SizeIs(::testing::Ge(2U)));
  EXPECT_EQ((*reply.Error->StackTrace)[0],
            (ErrorFrame{"hosting/invoke_test.cpp", hosting_probe::kThrowLine, "ThrowFromHandler"}));
}

TEST(Invoke, FaultOfEveryKindIsNamedByErrorTypeName) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::string message;
    std::string type;
  };
  // Text, a string literal, an int, a pointer to a record, a pointer to a standard exception and
  // an error value; each reply names the thrown type.
  const Case cases[] = {
      {"text", [] { throw std::string("plain text"); }, "plain text", "string"},
      {"literal", [] { throw "a literal"; }, "a literal", "string"},
      {"int", [] { throw 42; }, "42", "int"},
      {"pointer to a record", [] { hosting_probe::ThrowPointer(); }, "", "Oops"},
      {"exception by pointer",
       [] {
         static const std::out_of_range e("far");
         throw &e;
       },
       "far", "out_of_range"},
      {"error value", [] { throw reflect::error(NotToday{}); }, "not today", "NotToday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.act = [&c](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
      c.thrower();
      return {};
    };
    InvokeReply reply = Invoke(Adapted(probe), ArgsFor("{}"));
    ASSERT_TRUE(reply.Error.has_value());
    // An empty expected message means only the type is checked, as for the pointer to Oops.
    if (!c.message.empty()) {
      EXPECT_EQ(reply.Error->Message, c.message);
    }
    EXPECT_EQ(reply.Error->Type, c.type);
    EXPECT_TRUE(reply.Error->ShouldExit);
    // A fault reply always carries a trace field, present even if it ends up empty.
    EXPECT_TRUE(reply.Error->StackTrace.has_value());
  }
}

TEST(Invoke, FaultFromDeepRecursionKeepsAtMost32Addresses) {
  Probe probe;
  probe.act = [](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
    hosting_probe::Recurse(40);
    return {};
  };
  InvokeReply reply = Invoke(Adapted(probe), ArgsFor("{}"));
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Message, "bottom");
  EXPECT_EQ(reply.Error->Type, "logic_error");
  EXPECT_TRUE(reply.Error->ShouldExit);
  ASSERT_TRUE(reply.Error->StackTrace.has_value());
  const std::vector<ErrorFrame>& frames = *reply.Error->StackTrace;
  // Built without optimisation: one frame per address, all of them in the
  // recursion.
  ASSERT_THAT(frames, SizeIs(32U));
  EXPECT_EQ(frames[0],
            (ErrorFrame{"hosting/invoke_test.cpp", hosting_probe::kRecurseThrowLine, "Recurse"}));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i],
              (ErrorFrame{"hosting/invoke_test.cpp", hosting_probe::kRecurseCallLine, "Recurse"}));
  }
}

TEST(Invoke, NextInvocationAfterAFaultIsServedNormally) {
  Probe probe;
  // fail is captured by reference and flipped between the two calls made through the same
  // RawHandler.
  bool fail = true;
  probe.act = [&fail](const InvocationContext&, const kinesis::EventBatch&) -> reflect::error {
    if (fail) hosting_probe::ThrowFromHandler("once");
    return {};
  };
  RawHandler raw = Adapted(probe);
  InvokeReply first = Invoke(raw, ArgsFor("{}"));
  ASSERT_TRUE(first.Error.has_value());
  // ShouldExit asks the caller to end the process, but Invoke itself keeps serving, as the second
  // call shows.
  EXPECT_TRUE(first.Error->ShouldExit);
  fail = false;
  InvokeReply second = Invoke(raw, ArgsFor("{}"));
  EXPECT_FALSE(second.Error.has_value());
  EXPECT_EQ(Text(second.Payload), "null");
}

TEST(ErrorTypeName, NamesTheErrorValuesType) {
  // An empty error gets an empty type name.
  EXPECT_EQ(errorTypeName(reflect::error{}), "");
  EXPECT_EQ(errorTypeName(reflect::TextError{"x"}), "TextError");
  EXPECT_EQ(errorTypeName(json::SyntaxError{"unexpected end of JSON input", 3}), "SyntaxError");
  EXPECT_EQ(errorTypeName(json::UnmarshalTypeError{}), "UnmarshalTypeError");
  EXPECT_EQ(errorTypeName(NotToday{}), "NotToday");
}

TEST(ErrorReply, CarriesTextAndTypeOnly) {
  // The offset the error carries does not appear in the reply, only its text and type.
  ReplyError r = errorReply(json::SyntaxError{"unexpected end of JSON input", 3});
  EXPECT_EQ(r.Message, "unexpected end of JSON input");
  EXPECT_EQ(r.Type, "SyntaxError");
  EXPECT_FALSE(r.StackTrace.has_value());
  EXPECT_FALSE(r.ShouldExit);
}

TEST(FaultReply, WithoutCapturedFramesHasAPresentEmptyTrace) {
  // Made on another thread than the throw: nothing was captured for it here.
  std::exception_ptr fault;
  // Frames are captured on the throwing thread, so faultReply on this thread finds none for this
  // exception.
  std::thread([&fault] {
    try {
      throw std::runtime_error("elsewhere");
    } catch (...) {
      fault = std::current_exception();
    }
  }).join();
  ReplyError r = faultReply(fault);
  EXPECT_EQ(r.Message, "elsewhere");
  EXPECT_EQ(r.Type, "runtime_error");
  EXPECT_TRUE(r.ShouldExit);
  ASSERT_TRUE(r.StackTrace.has_value());
  // The trace is present but empty, marking a fault whose frames were not captured.
  EXPECT_THAT(*r.StackTrace, IsEmpty());
}

}  // namespace
}  // namespace hosting
