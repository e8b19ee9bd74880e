// The client side of the function's RPC service.
#include "hosting/client.h"

#include <string>

namespace hosting {

gob::Status Client::Connect(std::uint16_t port) {
  // Always dials the loopback address; only the port varies.
  return client_.Dial("127.0.0.1:" + std::to_string(port));
}

gob::Status Client::Ping() {
  PingReply reply;
  std::string call_error;
  // A transport failure is returned first; after that, a non-empty call_error from the call
  // becomes the failure.
  if (gob::Status err = client_.Call("Function.Ping", PingArgs{}, reply, call_error)) return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

gob::Status Client::Invoke(const InvokeArgs& args, InvokeReply& reply) {
  std::string call_error;
  // As in Ping, the call's own error text is turned into a Status.
  if (gob::Status err = client_.Call("Function.Invoke", args, reply, call_error)) return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

void Client::Close() {
  client_.Close();
}

}  // namespace hosting
