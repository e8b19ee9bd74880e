// TCP sockets: connecting, and the listener the RPC server serves on.
#ifndef RPC_NET_H_
#define RPC_NET_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gob/error.h>
#include <gob/source.h>

#include "rpc/lookup.h"

namespace rpc {

using gob::Error;
using gob::Status;

// An owned socket descriptor, closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Ends reading and writing in both directions and wakes any thread blocked
  // on the socket; the descriptor itself stays open until destruction, so
  // other threads may still use it safely (their calls then fail).
  void Shutdown() const;

  // Writes all of `data`, retrying partial writes. Never raises SIGPIPE; a
  // closed peer is an error value.
  [[nodiscard]] Status SendAll(std::span<const std::uint8_t> data) const;

 private:
  int fd_ = -1;
};

// Reads a socket for the gob decoder. The socket must outlive the source.
class SocketSource final : public gob::Source {
 public:
  explicit SocketSource(const Socket& socket) : fd_(socket.fd()) {}

  // One receive: some bytes, end of stream when the peer closed, or an error.
  [[nodiscard]] gob::ReadResult Read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
};

namespace internal {

// The one address of a host's addresses that Listen binds: the first IPv4
// address, else the first IPv6 one; null when there is neither.
[[nodiscard]] const IpAddress* ListenCandidate(std::span<const IpAddress> addresses);

}  // namespace internal

// Connects to `address`, "host:port" (a name, or an address; IPv6 in
// brackets), trying the host's addresses (see LookupHost) in turn until one
// accepts, and stores the socket in `out`, with Nagle's algorithm off. The
// error's text says what failed, e.g. "dial tcp 127.0.0.1:9001: connect:
// Connection refused".
[[nodiscard]] Status Dial(std::string_view address, Socket& out);

// A listening TCP socket.
class Listener {
 public:
  // Listens on `address`, "host:port", as Go's net.Listen does: on one
  // address of the host (see LookupHost) only, its first IPv4 address if it
  // has one, else its first address; an empty host is 0.0.0.0, an empty port
  // picks a free one. A host on both families
  // whose IPv4 port is taken is an error, not a listener on the other
  // family. The error's text is the one to log, e.g. "listen tcp
  // 127.0.0.1:9001: bind: address already in use".
  [[nodiscard]] Status Listen(std::string_view address);

  // Waits for the next connection and stores it in `out`, with Nagle's
  // algorithm off. Interrupted or aborted attempts are retried; any other
  // failure ends with an error whose text is the one to log.
  [[nodiscard]] Status Accept(Socket& out);

  // The port and the "ip:port" text of the bound address (after Listen).
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& address() const { return address_; }

  // Makes Accept fail from now on, waking a thread blocked in it.
  void Shutdown() const { socket_.Shutdown(); }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
  std::string address_;
};

}  // namespace rpc

#endif  // RPC_NET_H_
