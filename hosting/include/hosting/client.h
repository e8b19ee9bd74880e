// A client for the function's RPC service, speaking the runtime's protocol
// (Go's net/rpc with the gob codec) the way the Lambda runtime does. Used by
// the local invoker, by tests and by benchmarks.
#ifndef HOSTING_CLIENT_H_
#define HOSTING_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <gob/error.h>
#include <gob/type.h>

#include "hosting/records.h"
#include "rpc/net.h"

namespace hosting {

// One connection to the service, making one call at a time (calls are
// numbered 0, 1, ... by the client). Not thread-safe: use one client per
// thread.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to 127.0.0.1:`port`. An error if connecting fails or the client
  // is already connected.
  [[nodiscard]] gob::Status Connect(std::uint16_t port);

  // Makes the call `service_method` with the record of description `args`
  // at `args_value` and reads its reply into the record of description
  // `reply` at `reply_value` (a fresh record). A call-level error from the
  // service is stored in `call_error` (the reply record is then left as it
  // was); transport and codec failures are the error result, after which
  // the client should be dropped.
  [[nodiscard]] gob::Status Call(std::string_view service_method, const gob::TypeDesc& args,
                                 const void* args_value, const gob::TypeDesc& reply,
                                 void* reply_value, std::string& call_error);

  // Typed form of Call.
  template <class Args, class Reply>
  [[nodiscard]] gob::Status Call(std::string_view service_method, const Args& args, Reply& reply,
                                 std::string& call_error) {
    return Call(service_method, gob::TypeOf<Args>(), &args, gob::TypeOf<Reply>(), &reply,
                call_error);
  }

  // "Function.Ping". A call-level error is an error result too.
  [[nodiscard]] gob::Status Ping();

  // "Function.Invoke" with `args`; the reply goes to `reply`. A call-level
  // error is an error result too (the service never gives one for Invoke).
  [[nodiscard]] gob::Status Invoke(const InvokeArgs& args, InvokeReply& reply);

  // Closes the connection.
  void Close();

 private:
  rpc::Socket socket_;
  std::unique_ptr<rpc::SocketSource> source_;
  std::unique_ptr<gob::Decoder> decoder_;
  gob::Encoder encoder_;
  std::vector<std::uint8_t> out_;
  std::uint64_t seq_ = 0;
};

}  // namespace hosting

#endif  // HOSTING_CLIENT_H_
