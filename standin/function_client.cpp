// The client side of the function's RPC service.
#include "standin/function_client.h"

#include <string>

namespace standin {

gob::Status FunctionClient::Connect(std::uint16_t port) {
  // Only the loopback host is dialed; the port is the caller's only choice.
  return client_.Dial("127.0.0.1:" + std::to_string(port));
}

gob::Status FunctionClient::Ping() {
  hosting::PingReply reply;
  std::string call_error;
  // Two failure levels: Call's own status covers transport and codec failures, while call_error
  // carries the error text the service returned for the call, which is turned into an error result
  // here.
  if (gob::Status err = client_.Call("Function.Ping", hosting::PingArgs{}, reply, call_error))
    return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

gob::Status FunctionClient::Invoke(const hosting::InvokeArgs& args, hosting::InvokeReply& reply) {
  std::string call_error;
  if (gob::Status err = client_.Call("Function.Invoke", args, reply, call_error)) return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

void FunctionClient::Close() {
  client_.Close();
}

}  // namespace standin
