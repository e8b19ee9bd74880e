// The Lambda Runtime API mode: how the function runs on today's Lambda
// runtimes (provided.al2023), which start an executable named `bootstrap`
// with AWS_LAMBDA_RUNTIME_API set and let it pull its invocations over HTTP.
//
// The loop, for the life of the process:
//   GET  /2018-06-01/runtime/invocation/next          (no client timeout)
//   ...  the invocation runs exactly as "Function.Invoke" runs it
//   POST /2018-06-01/runtime/invocation/{id}/response  the result payload
//   POST /2018-06-01/runtime/invocation/{id}/error     an error or a fault
// A failure before the loop (the handler cannot be made) is posted to
// /2018-06-01/runtime/init/error, and the process exits with status 1.
//
// Error documents are {"errorMessage", "errorType", "stackTrace"}: the reply
// record's Message and Type, and for a fault its frames as text lines
// ("function/handler.cpp:42 handler"); an error has no frames ([]). The
// header Lambda-Runtime-Function-Error-Type says which of the two it was:
// "Handled.<Type>" for an error reply, "Unhandled.<Type>" for a fault,
// after the words the Lambda service itself uses for the two.
//
// Calls to the Runtime API go over one keep-alive HTTP/1.1 connection. A
// call that fails (no connection, connection lost, an unexpected status) is
// retried a bounded number of times, with a growing pause between tries; when
// every try has failed the process writes one log line and exits with status
// 1. A reply the Runtime API refuses with a 4xx status (an invocation it no
// longer knows, a payload too large) is not retried: one log line, and the
// loop goes on with the next invocation.
//
// An invocation whose event cannot be read (larger than kMaxEventBytes, cut
// short, its connection reset, garbled) is logged in one line and, when its
// request id was read, answered with an error (EventReadError); the loop
// then goes on. A response to GET .../next that is broken before any request
// id could be read is logged in one line and counts as a failed call.
//
// AWS_LAMBDA_MAX_CONCURRENCY=N runs N loops, each on a thread and a
// connection of its own, so that up to N invocations run at once (Lambda
// Managed Instances). Unset: one loop, on the thread that called
// ServeRuntimeApi, which sets the environment variable _X_AMZN_TRACE_ID for
// the duration of each invocation; that is only sound because no other
// thread of the process reads or writes the environment meanwhile. With
// several loops the variable is left alone: the trace id is in each
// invocation's context. Every dump is still one unbroken block (or run of
// JSON objects) on standard output.
#ifndef HOSTING_INTERNAL_RUNTIME_API_H_
#define HOSTING_INTERNAL_RUNTIME_API_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/hosting.h"
#include "hosting/records.h"

namespace hosting::internal {

// The environment variable that names the Runtime API ("host:port").
inline constexpr const char* kRuntimeApiVariable = "AWS_LAMBDA_RUNTIME_API";

// The environment variable that carries an invocation's trace id.
inline constexpr const char* kTraceIdVariable = "_X_AMZN_TRACE_ID";

// The environment variable that asks for several invocations at once.
inline constexpr const char* kMaxConcurrencyVariable = "AWS_LAMBDA_MAX_CONCURRENCY";

// The most loops AWS_LAMBDA_MAX_CONCURRENCY may ask for.
inline constexpr int kMaxLoops = 1024;

// The largest event body the loop accepts from the Runtime API, and the
// largest header block. Lambda's own payload limit (6 MB) is well below.
inline constexpr std::uint64_t kMaxEventBytes = 32u << 20;
inline constexpr std::uint32_t kMaxHeaderBytes = 64u << 10;

// The error type of the reply to an invocation whose event cannot be read.
inline constexpr std::string_view kEventReadErrorType = "EventReadError";

// The number of loops asked for by the value of AWS_LAMBDA_MAX_CONCURRENCY
// (null: unset): 1 when unset or empty, else a decimal number from 1 to
// kMaxLoops (no sign, no blanks); nothing for any other value.
[[nodiscard]] std::optional<int> ParseMaxConcurrency(const char* value);

// Where the Runtime API listens.
struct RuntimeApiAddress {
  std::string host;  // a name or an address; IPv6 without brackets
  std::string port;  // decimal, 1 to 65535
};

// Parses AWS_LAMBDA_RUNTIME_API: "host:port", or "[v6-address]:port". Nothing
// for an empty host, a missing or non-decimal port, or a port out of range.
[[nodiscard]] std::optional<RuntimeApiAddress> ParseRuntimeApiAddress(std::string_view text);

// What the Runtime API says about the next invocation: the headers the loop
// reads (empty when absent) and the body.
struct NextInvocation {
  std::string request_id;      // Lambda-Runtime-Aws-Request-Id
  std::string deadline_ms;     // Lambda-Runtime-Deadline-Ms
  std::string function_arn;    // Lambda-Runtime-Invoked-Function-Arn
  std::string trace_id;        // Lambda-Runtime-Trace-Id
  std::string client_context;  // Lambda-Runtime-Client-Context (JSON)
  std::vector<std::uint8_t> payload;
};

// The deadline given as milliseconds since the epoch (as DeadlineFrom
// reads an instant: beyond the clock's range, its last or first instant).
// Text that is not a decimal number in the signed 64-bit range gives the
// epoch itself (a deadline already passed; nothing waits on it).
[[nodiscard]] InvocationContext::Clock::time_point DeadlineFromMillis(std::string_view millis);

// The invocation the headers and body describe: payload, request id, trace
// id, deadline (DeadlineFromMillis), function ARN and client context.
[[nodiscard]] Invocation InvocationFrom(NextInvocation next);

// The error document for an error or fault reply:
//   {"errorMessage":"...","errorType":"...","stackTrace":["path:line label",...]}
[[nodiscard]] std::string ErrorDocument(const ReplyError& err);

// The Lambda-Runtime-Function-Error-Type header for a reply: "Unhandled."
// (a fault: ShouldExit) or "Handled." followed by the Type, reduced to
// printable ASCII; the bare word when the Type is empty.
[[nodiscard]] std::string ErrorTypeHeader(const ReplyError& err);

// The body of a response that refuses a reply, as a log line quotes it: its
// first 200 bytes at most (cut between characters) as a JSON string, so
// that no control byte or invalid UTF-8 of the peer's reaches the log as it
// is; "..." after it when the body is longer.
[[nodiscard]] std::string QuotedRefusal(std::string_view body);

// The request id as one path segment: unreserved characters (letters,
// digits, '-', '.', '_', '~') kept, every other byte percent-encoded; and
// the dots of "." and ".." too, which would otherwise name this path or its
// parent.
[[nodiscard]] std::string EscapePathSegment(std::string_view id);

// How failed Runtime API calls are retried: `tries` attempts in all, the
// first pause `first_pause`, each next one twice as long, at most
// `longest_pause`.
struct RetryPolicy {
  int tries = 5;
  std::chrono::milliseconds first_pause{10};
  std::chrono::milliseconds longest_pause{500};
};

// Runs the Runtime API loops against `api` (the value of
// AWS_LAMBDA_RUNTIME_API) for the life of the process: as many as
// AWS_LAMBDA_MAX_CONCURRENCY asks for. `adapt` makes the handler once,
// before the first invocation; if it throws, the fault is posted to
// .../init/error and the process exits with status 1. An address that cannot
// be parsed, or a bad AWS_LAMBDA_MAX_CONCURRENCY: one log line, exit status
// 1. Once every loop has ended after StopRuntimeApiLoops, the process exits
// with status 0. Never returns.
[[noreturn]] void ServeRuntimeApi(std::string_view api, const std::function<RawHandler()>& adapt,
                                  const RetryPolicy& retry = {});

// Asks every Runtime API loop to take no further invocation: a loop ends
// before it would ask for the next one, so the invocation it is running
// still gets its dump and its reply; a loop waiting in GET .../next goes on
// waiting. Safe to call from any thread and from a signal handler.
void StopRuntimeApiLoops() noexcept;

}  // namespace hosting::internal

#endif  // HOSTING_INTERNAL_RUNTIME_API_H_
