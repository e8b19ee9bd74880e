// The records that frame every call and every reply of Go's net/rpc
// protocol. They travel in the gob encoding, in which members are matched by
// name: the member names are part of the wire format.
#ifndef RPC_HEADERS_H_
#define RPC_HEADERS_H_

#include <cstdint>
#include <string>

#include <reflect/describe.h>

namespace rpc {

// Precedes every call's argument record.
struct CallHeader {
  std::string ServiceMethod;  // service name, '.', method name
  std::uint64_t Seq = 0;      // chosen by the caller
};
REFLECT_RECORD(rpc, CallHeader, (), (ServiceMethod, Seq))

// Precedes every reply record; when Error is not empty an empty record
// follows instead of the reply.
struct ReplyHeader {
  std::string ServiceMethod;  // copied from the call
  std::uint64_t Seq = 0;      // copied from the call
  std::string Error;          // the call-level error, or empty
};
REFLECT_RECORD(rpc, ReplyHeader, (), (ServiceMethod, Seq, Error))

// The names the headers carry in their gob type definitions: those of Go's
// own RPC package, so our streams read like its own.
[[maybe_unused]] inline constexpr const char* gob_type_name(const CallHeader*) {
  return "Request";
}
[[maybe_unused]] inline constexpr const char* gob_type_name(const ReplyHeader*) {
  return "Response";
}

}  // namespace rpc

#endif  // RPC_HEADERS_H_
