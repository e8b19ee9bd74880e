// The client side of the function's RPC service for the attack and soak
// tests: hand-made gob messages, raw connections that send anything, and a
// well-behaved caller. Every socket has send and receive timeouts, so that a
// server that stops answering fails a test instead of hanging it.
#ifndef TESTS_ATTACK_PEER_H_
#define TESTS_ATTACK_PEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <gob/error.h>

#include "gobtest/stream_builder.h"
#include "hosting/records.h"
#include "rpc/headers.h"
#include "rpc/net.h"
#include "testsupport/wait.h"

namespace attack {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Clock;
using testsupport::milliseconds;

// How long one read or write on a test connection may block.
inline constexpr milliseconds kIoTimeout{15000};

inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
inline std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Hand-made gob messages.
using gobtest::Body;
using gobtest::Field;
using gobtest::kBytesId;
using gobtest::kStringId;
using gobtest::kUintId;
using gobtest::Stream;

// The bytes our own encoder writes for calls, for streams that start well
// and go wrong later. Its type ids start at 65; hand-made definitions in the
// tests use ids from 1000 on, so the two never collide.
class CallWriter {
 public:
  // Appends the call header for `method` with `seq`.
  void Header(std::string_view method, std::uint64_t seq, Bytes& out) {
    rpc::CallHeader h{std::string(method), seq};
    (void)encoder_.Encode(h, out);
  }
  // Appends a whole call: header and argument record.
  template <class Args>
  void Call(std::string_view method, std::uint64_t seq, const Args& args, Bytes& out) {
    Header(method, seq, out);
    (void)encoder_.Encode(args, out);
  }

 private:
  gob::Encoder encoder_;
};

// A reply as read from the wire: the header, and for Invoke the record.
struct Reply {
  rpc::ReplyHeader header;
  hosting::InvokeReply invoke;  // filled only for an Invoke without call error
};

// A connection to the service on the loopback host.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Connects to 127.0.0.1:`port`, retrying failed attempts within `bound`.
  [[nodiscard]] bool Connect(std::uint16_t port, milliseconds bound = milliseconds(20000)) {
    rpc::Socket s;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (!testsupport::RetryWithin(bound, milliseconds(5),
                                  [&] { return !rpc::Dial(address, s).has_value(); })) {
      return false;
    }
    timeval tv{kIoTimeout.count() / 1000, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    socket_ = std::move(s);
    source_ = std::make_unique<rpc::SocketSource>(socket_);
    decoder_ = std::make_unique<gob::Decoder>(*source_);
    return true;
  }

  [[nodiscard]] int fd() const { return socket_.fd(); }

  // Sends `data` as it is; false when the peer has gone (or the write timed
  // out).
  [[nodiscard]] bool Send(const Bytes& data) const { return !socket_.SendAll(data); }

  // Ends the sending direction: the server reads the end of the stream.
  void EndSending() const { ::shutdown(socket_.fd(), SHUT_WR); }

  // Closes the connection at once, resetting it when `reset`.
  void Close(bool reset = false) {
    if (reset) {
      linger l{1, 0};
      ::setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    decoder_.reset();
    source_.reset();
    socket_ = rpc::Socket();
  }

  // Reads the next reply; `invoke` says whether a reply record of an Invoke
  // follows a header without error (otherwise any record is skipped). An
  // error when the stream ends, fails or cannot be read.
  [[nodiscard]] gob::Status ReadReply(Reply& reply, bool invoke) {
    reply = Reply{};
    if (gob::Status err = decoder_->Decode(reply.header)) return err;
    if (!reply.header.Error.empty() || !invoke) return decoder_->Skip();
    return decoder_->Decode(reply.invoke);
  }

  // Waits up to `bound` for the server to close the connection, discarding
  // whatever it sends first; true when it did (end of stream or reset).
  [[nodiscard]] bool WaitClosed(milliseconds bound = kIoTimeout) const {
    const auto until = Clock::now() + bound;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{socket_.fd(), POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0 && errno != EINTR && errno != EAGAIN) return true;
    }
  }

  // A whole call made with our own encoder, and its reply.
  template <class Args>
  [[nodiscard]] gob::Status Call(std::string_view method, const Args& args, Reply& reply) {
    Bytes out;
    writer_.Call(method, seq_++, args, out);
    if (gob::Status err = socket_.SendAll(out)) return err;
    return ReadReply(reply, method == "Function.Invoke");
  }

  // The encoder of this connection, for streams made partly by hand.
  CallWriter& writer() { return writer_; }
  std::uint64_t NextSeq() { return seq_++; }

 private:
  rpc::Socket socket_;
  std::unique_ptr<rpc::SocketSource> source_;
  std::unique_ptr<gob::Decoder> decoder_;
  CallWriter writer_;
  std::uint64_t seq_ = 0;
};

// The arguments of an invocation of `payload`.
inline hosting::InvokeArgs InvokeArgsFor(std::string_view payload, std::string request_id = "req") {
  hosting::InvokeArgs args;
  args.Payload = ToBytes(payload);
  args.RequestId = std::move(request_id);
  args.InvokedFunctionArn = "arn:aws:lambda:us-east-1:000000000000:function:demo";
  args.Deadline.Seconds = std::time(nullptr) + 900;
  return args;
}

}  // namespace attack

#endif  // TESTS_ATTACK_PEER_H_
