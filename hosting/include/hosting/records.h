// The records exchanged with the Lambda runtime for compiled functions.
//
// They travel in Go's gob encoding, in which members are matched by name: the
// member names and their order are part of the wire format. Byte sequences
// and vectors that are empty are not sent, so empty and absent look alike.
#ifndef HOSTING_RECORDS_H_
#define HOSTING_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <reflect/describe.h>

namespace hosting {

// An instant: seconds since 1970-01-01 00:00:00 UTC plus nanoseconds, which
// need not be below one second and may be negative.
struct WireTime {
  std::int64_t Seconds = 0;
  std::int64_t Nanos = 0;
};
REFLECT_RECORD(hosting, WireTime, (), (Seconds, Nanos))

// The argument of "Function.Invoke".
struct InvokeArgs {
  std::vector<std::uint8_t> Payload;  // the invocation payload (JSON)
  std::string RequestId;
  std::string XAmznTraceId;  // may be empty
  WireTime Deadline;
  std::string InvokedFunctionArn;
  std::string CognitoIdentityId;
  std::string CognitoIdentityPoolId;
  std::vector<std::uint8_t> ClientContext;  // JSON; empty when there is none
};
REFLECT_RECORD(hosting, InvokeArgs, (),
               (Payload, RequestId, XAmznTraceId, Deadline, InvokedFunctionArn, CognitoIdentityId,
                CognitoIdentityPoolId, ClientContext))

// One frame of a fault's call stack.
struct ErrorFrame {
  std::string Path;
  std::int32_t Line = 0;
  std::string Label;

  friend bool operator==(const ErrorFrame&, const ErrorFrame&) = default;
};
REFLECT_RECORD(hosting, ErrorFrame, (), (Path, Line, Label))

// A failed invocation: an error, or a fault (with frames and ShouldExit).
struct ReplyError {
  std::string Message;
  std::string Type;
  std::optional<std::vector<ErrorFrame>> StackTrace;  // absent for ordinary errors
  bool ShouldExit = false;
};
REFLECT_RECORD(hosting, ReplyError, (), (Message, Type, StackTrace, ShouldExit))

// The reply of "Function.Invoke": the result payload, or the error.
struct InvokeReply {
  std::vector<std::uint8_t> Payload;  // absent when Error is present
  std::optional<ReplyError> Error;
};
REFLECT_RECORD(hosting, InvokeReply, (), (Payload, Error))

// The argument and reply of "Function.Ping".
struct PingArgs {};
REFLECT_RECORD(hosting, PingArgs, (), ())
struct PingReply {};
REFLECT_RECORD(hosting, PingReply, (), ())

// Precedes every call's argument record.
struct CallHeader {
  std::string ServiceMethod;  // service name, '.', method name
  std::uint64_t Seq = 0;      // chosen by the caller
};
REFLECT_RECORD(hosting, CallHeader, (), (ServiceMethod, Seq))

// Precedes every reply record; when Error is not empty an empty record
// follows instead of the reply.
struct ReplyHeader {
  std::string ServiceMethod;  // copied from the call
  std::uint64_t Seq = 0;      // copied from the call
  std::string Error;          // the call-level error, or empty
};
REFLECT_RECORD(hosting, ReplyHeader, (), (ServiceMethod, Seq, Error))

// The names the headers carry in their gob type definitions: those of the
// runtime's own RPC package, so our streams read like its own.
[[maybe_unused]] inline constexpr const char* gob_type_name(const CallHeader*) {
  return "Request";
}
[[maybe_unused]] inline constexpr const char* gob_type_name(const ReplyHeader*) {
  return "Response";
}

}  // namespace hosting

#endif  // HOSTING_RECORDS_H_
