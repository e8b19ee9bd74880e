// A client for the function's RPC service, speaking the runtime's protocol
// (Go's net/rpc with the gob codec) the way the Lambda runtime does: the
// runtime's stand-in for the local invoker, tests and benchmarks.
#ifndef STANDIN_FUNCTION_CLIENT_H_
#define STANDIN_FUNCTION_CLIENT_H_

#include <cstdint>

#include <gob/error.h>
#include <rpc/client.h>

#include "hosting/records.h"

namespace standin {

// One connection to the service, making one call at a time. Not
// thread-safe: use one client per thread.
class FunctionClient {
 public:
  // Connects to 127.0.0.1:`port`. An error if connecting fails or the client
  // is already connected.
  [[nodiscard]] gob::Status Connect(std::uint16_t port);

  // "Function.Ping". A call-level error is an error result too.
  [[nodiscard]] gob::Status Ping();

  // "Function.Invoke" with `args`; the reply goes to `reply`. A call-level
  // error is an error result too (the service never gives one for Invoke).
  // After a transport or codec failure the client should be closed.
  [[nodiscard]] gob::Status Invoke(const hosting::InvokeArgs& args, hosting::InvokeReply& reply);

  // Closes the connection.
  void Close();

 private:
  rpc::Client client_;
};

}  // namespace standin

#endif  // STANDIN_FUNCTION_CLIENT_H_
