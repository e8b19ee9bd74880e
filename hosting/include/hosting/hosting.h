// The process's boundary with the Lambda runtime for compiled functions.
//
//   int main() { hosting::startHosting(function::handler); }
//
// The runtime starts the process with _LAMBDA_SERVER_PORT set, connects to
// that port on the loopback host and drives the function with Go's net/rpc
// protocol: "Function.Ping" and one "Function.Invoke" per event. Each invoke
// reads the payload as JSON into the handler's event type, calls the
// handler and answers "null", or an error or fault record.
#ifndef HOSTING_HOSTING_H_
#define HOSTING_HOSTING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hosting/context.h"
#include "hosting/log.h"
#include "hosting/output.h"
#include "hosting/records.h"
#include "json/json.h"
#include "reflect/reflect.h"

namespace hosting {

// The result of a raw handler: the result bytes, or an error.
struct RawResult {
  std::optional<std::vector<std::uint8_t>> payload;
  reflect::error err;
};

// The uniform handler form: context and payload bytes in, result out.
using RawHandler = std::function<RawResult(InvocationContext&, std::span<const std::uint8_t>)>;

// Adapts a typed handler, callable as R(const InvocationContext&, Event)
// or R(Event), where Event is a record the JSON reader can fill and R is
// reflect::error or HandlerResult. Per call the adapter reads the payload
// into a fresh Event (a reading failure is the result, and the handler is
// not called), calls the handler, logs the warnings of a HandlerResult (at
// WARN, with the request id), and answers its error, or its result's JSON
// text, or the JSON text "null".
template <class Handler>
RawHandler adaptHandler(Handler handler);

// Runs the start-up sequence and serves the runtime's calls for the life of
// the process: listens on "localhost:" + $_LAMBDA_SERVER_PORT (on failure:
// one log line, exit status 1), adapts the handler, registers the service
// "Function" and serves; a failure to accept ends it the same way, with two
// log lines. Closed standard descriptors are opened on /dev/null first, and
// SIGTERM stops the process gracefully (hosting/process.h). Never returns.
template <class Handler>
[[noreturn]] void startHosting(Handler handler);

// The type name reported for an error value: the name of its dynamic type,
// or of the type it refers to for a pointer; empty for a type without one.
std::string errorTypeName(const reflect::error& err);

// The error record for an error value (no frames, ShouldExit false).
ReplyError errorReply(const reflect::error& err);

// The fault record for the exception being handled (call inside a catch
// block on the thread that threw): message, type name, frames, ShouldExit.
ReplyError faultReply(const std::exception_ptr& fault);

// Sets up the memory allocator for a process that serves invocations: memory
// freed by one invocation is kept for the next instead of being returned to
// the kernel and faulted in again. startHosting calls it; call it first in
// other programs that run invocations (such as a local run of the function).
void TuneMemory();

// One invocation as the runtime hands it over, in the same terms whichever
// way it came (an RPC call or the Runtime API): each mode fills it from its
// own wire format, and Invoke runs it.
struct Invocation {
  std::vector<std::uint8_t> payload;  // the event (JSON)
  std::string request_id;
  std::string trace_id;  // may be empty
  InvocationContext::Clock::time_point deadline{};
  std::string function_arn;
  std::string client_context;  // JSON text; empty when there is none
};

// Runs one invocation: its context (deadline, invocation info with the
// client context read from its JSON, trace id, and the output framed as the
// process's log settings ask, OutputFor), the raw handler, and the error or
// fault reply (a fault is any exception, an allocation failure included). A
// client context that cannot be read is an error reply, and the handler is
// not called. In the JSON log format an error or fault reply is also logged
// (LogReport). Never throws. Counted in flight for the graceful stop
// (hosting/process.h); once the process is stopping, it waits for the end
// instead of running the invocation.
InvokeReply Invoke(const RawHandler& handler, const Invocation& invocation);

// The output of the invocation `request_id` with the trace id `trace_id`,
// framed as `settings` ask: in the text format each dump is written as it
// is, in the JSON format as its run of objects at INFO with the two ids
// (JsonDumpWriter); dumps are wanted when the level writes INFO lines.
[[nodiscard]] std::shared_ptr<const OutputSink> OutputFor(const LogSettings& settings,
                                                          std::string request_id,
                                                          std::string trace_id);

// Reads the log settings (AWS_LAMBDA_LOG_FORMAT, AWS_LAMBDA_LOG_LEVEL; see
// hosting/log.h) and logs one warning line for each value it does not know.
// startHosting calls it; call it first in other programs that run
// invocations (such as a local run of the function).
void StartLogging();

// Writes one log line to standard error with one write. In the text log
// format: the local date and time ("2006/01/02 15:04:05 "), the message and a
// line feed unless the message ends with one. In the JSON format: one object
// at `level` with the message (without a final line feed) and the request id
// when it is not empty. Lines of every level are written.
void LogLine(LogLevel level, std::string_view message, std::string_view request_id = {});

// LogLine at level ERROR, without a request id.
void LogLine(std::string_view message);

// Logs `message` at level FATAL and ends the process at once with exit
// status 1.
[[noreturn]] void LogFatal(std::string_view message);

// Logs an invocation's error or fault reply, in the JSON log format only:
// one object at ERROR (an error) or FATAL (a fault, ShouldExit) with the
// request and trace ids (each left out when empty), the message
// "<Type>: <Message>", and "errorType", "errorMessage" and "stackTrace"
// (the frames as "path:line label"). The text format logs nothing: there the
// report goes to the runtime only.
void LogReport(const ReplyError& err, std::string_view request_id, std::string_view trace_id);

// Logs `message` as a fault report and ends the process at once with exit
// status 1: in the text format as LogFatal does, in the JSON format as one
// object at FATAL with the message and the report's "errorType",
// "errorMessage" and "stackTrace".
[[noreturn]] void LogFatalReport(std::string_view message, const ReplyError& err);

namespace internal {

// A frame of a fault report as one line of text: "path:line label".
std::string FrameText(const ErrorFrame& frame);

// The start-up sequence of startHosting over a handler factory that is
// called only after the listener is open (in the Runtime API mode, before
// the first invocation).
[[noreturn]] void StartUp(const std::function<RawHandler()>& adapt);

// The invocation that the RPC call "Function.Invoke" hands over: its
// deadline read as seconds and nanoseconds (DeadlineFrom), its client context
// bytes as text. The Cognito identity is not passed on.
[[nodiscard]] Invocation InvocationFrom(InvokeArgs args);

// The JSON text of the handler's absent value result.
inline constexpr std::string_view kNullResult = "null";

}  // namespace internal

namespace internal {

// The event type of a handler: its last parameter, without reference or
// const; whether its first parameter is the invocation context.
template <class F>
struct HandlerShape;
template <class R, class... A>
struct HandlerShape<R (*)(A...)> {
  static_assert(sizeof...(A) == 1 || sizeof...(A) == 2,
                "a handler takes (context, event) or (event)");
  static_assert(std::is_convertible_v<R, reflect::error> || std::is_same_v<R, HandlerResult>,
                "a handler returns an error or a HandlerResult");
  using Result = R;
  using Event = std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
  static constexpr bool kTakesContext = sizeof...(A) == 2;
};
template <class R, class... A>
struct HandlerShape<std::function<R(A...)>> : HandlerShape<R (*)(A...)> {};

}  // namespace internal

template <class Handler>
RawHandler adaptHandler(Handler handler) {
  using Shape = internal::HandlerShape<Handler>;
  return [handler = std::move(handler)](InvocationContext& ctx,
                                        std::span<const std::uint8_t> payload) -> RawResult {
    typename Shape::Event event{};
    std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (reflect::error err = json::Unmarshal(text, event)) return {std::nullopt, std::move(err)};
    HandlerResult result;
    if constexpr (std::is_same_v<typename Shape::Result, HandlerResult>) {
      if constexpr (Shape::kTakesContext) {
        result = handler(ctx, std::move(event));
      } else {
        result = handler(std::move(event));
      }
    } else if constexpr (Shape::kTakesContext) {
      result.err = handler(ctx, std::move(event));
    } else {
      result.err = handler(std::move(event));
    }
    for (const std::string& warning : result.warnings)
      LogLine(LogLevel::kWarn, warning, ctx.Info().AwsRequestID);
    if (result.err) return {std::nullopt, std::move(result.err)};
    const std::string_view json =
        result.json ? std::string_view(*result.json) : internal::kNullResult;
    return {std::vector<std::uint8_t>(json.begin(), json.end()), {}};
  };
}

template <class Handler>
[[noreturn]] void startHosting(Handler handler) {
  internal::StartUp([&handler] { return adaptHandler(std::move(handler)); });
}

template <class R, class... A>
[[noreturn]] void startHosting(R (&handler)(A...)) {
  startHosting(&handler);
}

}  // namespace hosting

#endif  // HOSTING_HOSTING_H_
