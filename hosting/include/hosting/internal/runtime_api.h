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
// The loop is single-threaded: one invocation at a time, on the thread that
// called ServeRuntimeApi. It sets the environment variable _X_AMZN_TRACE_ID
// for the duration of each invocation, which is only sound because no other
// thread of the process reads or writes the environment meanwhile.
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

// The largest event body the loop accepts from the Runtime API, and the
// largest header block. Lambda's own payload limit (6 MB) is well below.
inline constexpr std::uint64_t kMaxEventBytes = 32u << 20;
inline constexpr std::uint32_t kMaxHeaderBytes = 64u << 10;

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

// The deadline given as milliseconds since the epoch, as a WireTime. Text
// that is not a decimal number in the signed 64-bit range gives the epoch
// itself (a deadline already passed; nothing waits on it).
[[nodiscard]] WireTime DeadlineFromMillis(std::string_view millis);

// The invocation as "Function.Invoke" receives it: payload, request id,
// trace id, deadline, function ARN and client context. The Cognito identity
// is not passed on (the RPC mode does not pass it to the handler either).
[[nodiscard]] InvokeArgs InvokeArgsFrom(NextInvocation next);

// The error document for an error or fault reply:
//   {"errorMessage":"...","errorType":"...","stackTrace":["path:line label",...]}
[[nodiscard]] std::string ErrorDocument(const ReplyError& err);

// The Lambda-Runtime-Function-Error-Type header for a reply: "Unhandled."
// (a fault: ShouldExit) or "Handled." followed by the Type, reduced to
// printable ASCII; the bare word when the Type is empty.
[[nodiscard]] std::string ErrorTypeHeader(const ReplyError& err);

// The request id as one path segment: unreserved characters (letters,
// digits, '-', '.', '_', '~') kept, every other byte percent-encoded.
[[nodiscard]] std::string EscapePathSegment(std::string_view id);

// How failed Runtime API calls are retried: `tries` attempts in all, the
// first pause `first_pause`, each next one twice as long, at most
// `longest_pause`.
struct RetryPolicy {
  int tries = 5;
  std::chrono::milliseconds first_pause{10};
  std::chrono::milliseconds longest_pause{500};
};

// Runs the Runtime API loop against `api` (the value of
// AWS_LAMBDA_RUNTIME_API) for the life of the process. `adapt` makes the
// handler once, before the first invocation; if it throws, the fault is
// posted to .../init/error and the process exits with status 1. An address
// that cannot be parsed: one log line, exit status 1. Never returns.
[[noreturn]] void ServeRuntimeApi(std::string_view api, const std::function<RawHandler()>& adapt,
                                  const RetryPolicy& retry = {});

}  // namespace hosting::internal

#endif  // HOSTING_INTERNAL_RUNTIME_API_H_
