// The client side of the function's RPC service.
#include "hosting/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace hosting {

Client::Client() = default;
Client::~Client() = default;

gob::Status Client::Connect(std::uint16_t port) {
  if (socket_.valid()) return gob::Error{"client: already connected"};
  rpc::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return gob::Error{std::string("socket: ") + std::strerror(errno)};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return gob::Error{"dial tcp 127.0.0.1:" + std::to_string(port) +
                      ": connect: " + std::strerror(errno)};
  }
  int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  socket_ = std::move(s);
  source_ = std::make_unique<rpc::SocketSource>(socket_);
  decoder_ = std::make_unique<gob::Decoder>(*source_);
  encoder_ = gob::Encoder();
  seq_ = 0;
  return std::nullopt;
}

gob::Status Client::Call(std::string_view service_method, const gob::TypeDesc& args,
                         const void* args_value, const gob::TypeDesc& reply, void* reply_value,
                         std::string& call_error) {
  call_error.clear();
  if (!socket_.valid()) return gob::Error{"client: not connected"};
  const std::uint64_t seq = seq_++;
  CallHeader call{std::string(service_method), seq};
  out_.clear();
  if (gob::Status err = encoder_.Encode(call, out_)) return err;
  if (gob::Status err = encoder_.EncodeValue(args, args_value, out_)) return err;
  if (gob::Status err = socket_.SendAll(out_)) return err;

  ReplyHeader header;
  if (gob::Status err = decoder_->Decode(header)) return err;
  if (header.Seq != seq) {
    return gob::Error{"client: reply for call " + std::to_string(header.Seq) + ", expected " +
                      std::to_string(seq)};
  }
  if (!header.Error.empty()) {
    call_error = std::move(header.Error);
    return decoder_->Skip();
  }
  return decoder_->DecodeValue(reply, reply_value);
}

gob::Status Client::Ping() {
  PingReply reply;
  std::string call_error;
  if (gob::Status err = Call("Function.Ping", PingArgs{}, reply, call_error)) return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

gob::Status Client::Invoke(const InvokeArgs& args, InvokeReply& reply) {
  std::string call_error;
  if (gob::Status err = Call("Function.Invoke", args, reply, call_error)) return err;
  if (!call_error.empty()) return gob::Error{call_error};
  return std::nullopt;
}

void Client::Close() {
  decoder_.reset();
  source_.reset();
  socket_ = rpc::Socket();
}

}  // namespace hosting
