/*
 * Runs one net/rpc connection, one call at a time. Dial opens the socket and builds a decoder that
 * reads replies from it. Call writes a call header and the arguments, then reads the matching
 * reply header and record. Close tears this down, after which Dial may run again.
 */
#include "rpc/client.h"

#include <utility>

#include "rpc/headers.h"

namespace rpc {

Client::Client() = default;
Client::~Client() = default;

Status Client::Dial(std::string_view address) {
  if (socket_.valid()) return Error{"client: already connected"};
  Socket s;
  if (Status err = rpc::Dial(address, s)) return err;
  socket_ = std::move(s);
  source_ = std::make_unique<SocketSource>(socket_);
  decoder_ = std::make_unique<gob::Decoder>(*source_);
  // A fresh encoder and a zeroed sequence go with each new connection, so nothing from an earlier
  // stream carries over.
  encoder_ = gob::Encoder();
  seq_ = 0;
  return std::nullopt;
}

Status Client::Call(std::string_view service_method, const gob::TypeDesc& args,
                    const void* args_value, const gob::TypeDesc& reply, void* reply_value,
                    std::string& call_error) {
  call_error.clear();
  if (!socket_.valid()) return Error{"client: not connected"};
  const std::uint64_t seq = seq_++;
  CallHeader call{std::string(service_method), seq};
  out_.clear();
  if (Status err = encoder_.Encode(call, out_)) return err;
  if (Status err = encoder_.EncodeValue(args, args_value, out_)) return err;
  if (Status err = socket_.SendAll(out_)) return err;

  ReplyHeader header;
  if (Status err = decoder_->Decode(header)) return err;
  // With one call in flight, the next reply on the stream must answer this call; any other number
  // means the stream is out of step.
  if (header.Seq != seq) {
    return Error{"client: reply for call " + std::to_string(header.Seq) + ", expected " +
                 std::to_string(seq)};
  }
  if (!header.Error.empty()) {
    call_error = std::move(header.Error);
    // The record after an error header is read and dropped, which keeps the stream aligned for the
    // next call.
    return decoder_->Skip();
  }
  return decoder_->DecodeValue(reply, reply_value);
}

void Client::Close() {
  // The decoder reads through source_, and source_ uses the socket's descriptor, so each is
  // released before the thing it depends on.
  decoder_.reset();
  source_.reset();
  socket_ = Socket();
}

}  // namespace rpc
