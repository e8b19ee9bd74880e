/*
 * Turns host:port text into TCP sockets: Listen and Dial split off the port, strip IPv6 brackets,
 * resolve the host and build socket addresses, while Socket owns one descriptor and closes it when
 * destroyed or replaced. Listen binds a single chosen address and records the real bound address,
 * Accept yields connected sockets, and Dial tries each resolved address in turn. SendAll and
 * SocketSource::Read give blocking writes and reads whose errors carry the errno text.
 */
#include "rpc/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <cctype>
#include <utility>
#include <vector>

#include "errno_text.h"

namespace rpc {

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Without the self-check, moving a socket into itself would close the very descriptor it keeps.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Status Socket::SendAll(std::span<const std::uint8_t> data) const {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a vanished peer fail with EPIPE instead of raising SIGPIPE; a
    // short write loops on the rest.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"write: " + internal::ErrnoText(errno)};
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

gob::ReadResult SocketSource::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // A zero count is the end of the stream, passed on as a read of no bytes.
    if (n >= 0) return {static_cast<std::size_t>(n), std::nullopt};
    if (errno == EINTR) continue;
    return {0, Error{"read: " + internal::ErrnoText(errno)}};
  }
}

namespace internal {

// Any IPv4 address wins even after IPv6 ones; otherwise the first IPv6 one; other families are
// skipped, and null means neither was found.
const IpAddress* ListenCandidate(std::span<const IpAddress> addresses) {
  const IpAddress* first = nullptr;
  for (const IpAddress& ip : addresses) {
    if (ip.family == AF_INET) return &ip;
    if (ip.family == AF_INET6 && first == nullptr) first = &ip;
  }
  return first;
}

}  // namespace internal

namespace {

std::string AddressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "";
  std::uint16_t port = 0;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  // Any family other than IPv4 is read as IPv6 and bracketed, as in "[::1]:8080".
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// A decimal port, 0 to 65535 (empty is 0); false for anything else.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  unsigned long value = 0;
  for (char c : text) {
    // Checking before each digit keeps the value from overflowing: for "655360" the value is 65536
    // when the last digit comes, so it fails; for "70000" the loop ends at 70000 and the check
    // after it fails.
    if (c < '0' || c > '9' || value > 65535) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

Status Listener::Listen(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  // The last colon splits off the port, so "[::1]:80" gives host "[::1]", then "::1" once the
  // brackets go.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error{prefix + "missing port in address"};
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::uint16_t port = 0;
  if (!ParsePort(port_text, port)) return Error{prefix + "invalid port"};

  std::vector<IpAddress> found;
  if (Status err = LookupHost(host, found)) return Error{prefix + err->text};
  // Like Go's net.Listen: one address only, the first IPv4 address of the
  // host, else its first address. Trying the other family when that one is
  // taken would leave the process listening where its runtime does not dial.
  const IpAddress* chosen = internal::ListenCandidate(found);
  if (chosen == nullptr) return Error{prefix + "no suitable address"};
  sockaddr_storage sa{};
  const socklen_t sa_len = chosen->ToSockaddr(port, sa);
  const int family = chosen->family;
  auto* sp = reinterpret_cast<sockaddr*>(&sa);
  const std::string where = "listen tcp " + AddressText(sp) + ": ";
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  if (!s.valid()) return Error{where + "socket: " + internal::ErrnoText(errno)};
  // SO_REUSEADDR lets the port be bound again while connections from an earlier listener linger in
  // TIME_WAIT.
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return Error{where + "setsockopt: " + internal::ErrnoText(errno)};
  }
  if (::bind(s.fd(), sp, sa_len) != 0) return Error{where + "bind: " + internal::ErrnoText(errno)};
  if (::listen(s.fd(), SOMAXCONN) != 0) {
    return Error{where + "listen: " + internal::ErrnoText(errno)};
  }
  // Asking the socket for its address yields the port the system picked when port 0 was asked for.
  socklen_t len = sizeof sa;
  ::getsockname(s.fd(), sp, &len);
  address_ = AddressText(sp);
  port_ = sa.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(sp)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(sp)->sin6_port);
  socket_ = std::move(s);
  return std::nullopt;
}

Status Listener::Accept(Socket& out) {
  for (;;) {
    int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      out = Socket(fd);
      return std::nullopt;
    }
    // ECONNABORTED means a connection was dropped before it could be taken, so the wait goes on
    // for the next one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return Error{"accept tcp " + address_ + ": " + internal::ErrnoText(errno)};
  }
}

Status Dial(std::string_view address, Socket& out) {
  const std::string prefix = "dial tcp " + std::string(address) + ": ";
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error{prefix + "missing port in address"};
  std::string host(address.substr(0, colon));
  std::uint16_t port = 0;
  if (!ParsePort(address.substr(colon + 1), port)) return Error{prefix + "invalid port"};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<IpAddress> found;
  if (Status err = LookupHost(host, found)) return Error{prefix + err->text};
  // Stays the result when the lookup gives no addresses at all; otherwise it is replaced by the
  // first failure, not the last.
  Status first_error = Error{prefix + "no suitable address"};
  bool have_error = false;
  // Addresses are tried in lookup order; the first one that connects ends the loop.
  for (const IpAddress& ip : found) {
    sockaddr_storage sa{};
    const socklen_t sa_len = ip.ToSockaddr(port, sa);
    const auto* sp = reinterpret_cast<const sockaddr*>(&sa);
    Socket s(::socket(ip.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Status err;
    if (!s.valid()) {
      err = Error{std::string("socket: ") + std::strerror(errno)};
    } else {
      int rc;
      do {
        rc = ::connect(s.fd(), sp, sa_len);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        err = Error{"dial tcp " + AddressText(sp) + ": connect: " + std::strerror(errno)};
      }
    }
    if (err) {
      if (!have_error) first_error = std::move(err);
      have_error = true;
      continue;
    }
    int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(s);
    return std::nullopt;
  }
  return first_error;
}

}  // namespace rpc
