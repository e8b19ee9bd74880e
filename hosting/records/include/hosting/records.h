// The records exchanged with the Lambda runtime for compiled functions, as
// the arguments and replies of its RPC calls (framed by the headers of
// rpc/headers.h).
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

}  // namespace hosting

#endif  // HOSTING_RECORDS_H_
