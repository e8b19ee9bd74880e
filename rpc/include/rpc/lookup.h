// Host names to IP addresses without the C library's name service.
//
// The function's two addresses are "localhost:<port>" (the RPC mode's
// listener) and AWS_LAMBDA_RUNTIME_API (an address, "127.0.0.1:9001" on
// Lambda). They are resolved here the way Go's own resolver resolves them
// before it would ask DNS: a numeric address is itself; a name is looked up
// in /etc/hosts. The C library's getaddrinfo is not used: in a statically
// linked program it still follows the machine's /etc/nsswitch.conf and loads
// the shared name-service modules listed there, built for another C library.
// Names that only DNS knows are not found.
#ifndef RPC_LOOKUP_H_
#define RPC_LOOKUP_H_

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gob/error.h>

namespace rpc {

using gob::Error;
using gob::Status;

// An IPv4 or IPv6 address.
struct IpAddress {
  sa_family_t family = AF_INET;          // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4
  std::uint32_t scope_id = 0;            // IPv6 only: the zone's interface index

  // The address as text: "127.0.0.1", "::1", "fe80::1%2" (the zone by index).
  [[nodiscard]] std::string String() const;

  // The address with `port` as a socket address in `out`; returns its length.
  socklen_t ToSockaddr(std::uint16_t port, sockaddr_storage& out) const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Parses a numeric address: dotted-decimal IPv4 ("127.0.0.1", four decimal
// parts without leading zeros), or IPv6 in any of its text forms with an
// optional zone after '%' (an interface name or index: "fe80::1%eth0"). IPv6
// is written without brackets. Nothing for anything else, names included.
[[nodiscard]] std::optional<IpAddress> ParseIp(std::string_view text);

// The file that LookupHost reads.
inline constexpr const char* kHostsFile = "/etc/hosts";

// Stores in `out` the addresses of `host`:
//   - a numeric address (see ParseIp): that address;
//   - empty: the unspecified addresses 0.0.0.0 and ::, in this order;
//   - a name: every address /etc/hosts gives it, in the order of the file
//     (see internal::HostsFileAddresses).
// A name the file does not list (or a file that cannot be read) is the error
// "lookup <host>: no such host"; a file larger than
// internal::kMaxHostsFileBytes is an error that says so, and is not read
// whole.
[[nodiscard]] Status LookupHost(std::string_view host, std::vector<IpAddress>& out);

namespace internal {

// The addresses that the hosts file text `hosts` gives the name `name`, in
// the order of the text, as Go reads the file: each line is an address and
// its names, separated by blanks (spaces, tabs); '#' starts a comment that
// runs to the end of the line; a line whose first field is not a numeric
// address, or that has no name, is passed over. Names compare without regard
// to ASCII case; a name with a dot inside matches with or without a trailing
// dot ("Vm.Example." is "vm.example"), a name without one only as written
// ("localhost." is not "localhost").
[[nodiscard]] std::vector<IpAddress> HostsFileAddresses(std::string_view hosts,
                                                        std::string_view name);

// The most of a hosts file that is read.
inline constexpr std::size_t kMaxHostsFileBytes = std::size_t{1} << 20;

// LookupHost with the hosts file at `hosts_path`.
[[nodiscard]] Status LookupHostIn(std::string_view host, const char* hosts_path,
                                  std::vector<IpAddress>& out);

}  // namespace internal

}  // namespace rpc

#endif  // RPC_LOOKUP_H_
