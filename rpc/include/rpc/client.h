// A client for Go's net/rpc protocol with its default gob codec: the
// caller's side of what rpc::Server serves.
#ifndef RPC_CLIENT_H_
#define RPC_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <gob/error.h>
#include <gob/type.h>

#include "rpc/net.h"

namespace rpc {

// One connection to a server, making one call at a time (calls are numbered
// 0, 1, ... by the client). Not thread-safe: use one client per thread.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to `address` ("host:port", as for rpc::Dial). An error if
  // connecting fails or the client is already connected.
  [[nodiscard]] Status Dial(std::string_view address);

  // Makes the call `service_method` with the record of description `args`
  // at `args_value` and reads its reply into the record of description
  // `reply` at `reply_value` (a fresh record). A call-level error from the
  // server is stored in `call_error` (the reply record is then left as it
  // was); transport and codec failures are the error result, after which
  // the client should be closed.
  [[nodiscard]] Status Call(std::string_view service_method, const gob::TypeDesc& args,
                            const void* args_value, const gob::TypeDesc& reply, void* reply_value,
                            std::string& call_error);

  // Typed form of Call.
  template <class Args, class Reply>
  [[nodiscard]] Status Call(std::string_view service_method, const Args& args, Reply& reply,
                            std::string& call_error) {
    return Call(service_method, gob::TypeOf<Args>(), &args, gob::TypeOf<Reply>(), &reply,
                call_error);
  }

  // Closes the connection; the client may dial again.
  void Close();

 private:
  Socket socket_;
  std::unique_ptr<SocketSource> source_;
  std::unique_ptr<gob::Decoder> decoder_;
  gob::Encoder encoder_;
  std::vector<std::uint8_t> out_;
  std::uint64_t seq_ = 0;
};

}  // namespace rpc

#endif  // RPC_CLIENT_H_
