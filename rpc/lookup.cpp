/*
 * Resolves host names to IP addresses without the C library's resolver. A numeric text is parsed
 * directly. An empty host gives both unspecified addresses. Any other name is looked up in a hosts
 * file, read whole up to a size limit. The file's lines are split into fields, and every name on a
 * line is compared with the query through one key form (HostKey).
 */
#include "rpc/lookup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace rpc {

namespace {

// '\r' counts as a blank, so a file with CRLF line endings leaves no carriage return on the last
// name of a line.
constexpr std::string_view kBlanks = " \t\r";

// A name as hosts file entries are keyed: ASCII lower case, and a trailing
// dot added to a name with a dot inside that lacks one.
std::string HostKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // For example "Vm.Example" becomes "vm.example.", while "localhost" stays as it is, so
  // "localhost." never matches it. An empty key stops at find, so back() is not reached.
  if (key.find('.') != std::string::npos && key.back() != '.') key += '.';
  return key;
}

// The fields of `line`, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // For example " a\tb " yields {"a", "b"}; runs of blanks give no empty fields.
  while ((at = line.find_first_not_of(kBlanks, at)) != std::string_view::npos) {
    std::size_t end = line.find_first_of(kBlanks, at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Reads the whole file at `path` into `text` (left empty when it cannot be
// read); false when it holds more than internal::kMaxHostsFileBytes, of
// which no more is read.
bool ReadFileText(const char* path, std::string& text) {
  text.clear();
  std::FILE* file = std::fopen(path, "re");
  // A file that cannot be opened counts as empty but whole, so the lookup reports "no such host"
  // rather than a size error.
  if (file == nullptr) return true;
  char buffer[4096];
  std::size_t n = 0;
  bool whole = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // The check is written as a subtraction so it cannot overflow. With 1,048,000 bytes held, a
    // 4096-byte read exceeds the 576 left and stops reading.
    if (n > internal::kMaxHostsFileBytes - text.size()) {
      whole = false;
      break;
    }
    text.append(buffer, n);
  }
  std::fclose(file);
  return whole;
}

// The interface index that an IPv6 zone names (a number or an interface
// name); nothing when it names none.
std::optional<std::uint32_t> ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  // Only a zone made entirely of digits is an index ("2" gives 2); "2x" falls through to the
  // interface names.
  if (ec == std::errc() && end == zone.data() + zone.size()) return index;
  index = ::if_nametoindex(zone.c_str());
  // if_nametoindex gives 0 for a name that is no interface.
  if (index == 0) return std::nullopt;
  return index;
}

}  // namespace

std::string IpAddress::String() const {
  char text[INET6_ADDRSTRLEN] = "";
  ::inet_ntop(family, bytes.data(), text, sizeof text);
  std::string out(text);
  if (family == AF_INET6 && scope_id != 0) out += "%" + std::to_string(scope_id);
  return out;
}

socklen_t IpAddress::ToSockaddr(std::uint16_t port, sockaddr_storage& out) const {
  out = sockaddr_storage{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, bytes.data(), 16);
  in6->sin6_scope_id = scope_id;
  return sizeof(sockaddr_in6);
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  // The parsers below read C strings, which would end at a NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  IpAddress ip;
  const std::size_t percent = text.find('%');
  const std::string address(text.substr(0, percent));
  if (percent == std::string_view::npos &&
      ::inet_pton(AF_INET, address.c_str(), ip.bytes.data()) == 1) {
    return ip;
  }
  ip.family = AF_INET6;
  if (::inet_pton(AF_INET6, address.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  if (percent != std::string_view::npos) {
    const std::string zone(text.substr(percent + 1));
    // "fe80::1%" with nothing after the '%' is refused.
    if (zone.empty()) return std::nullopt;
    std::optional<std::uint32_t> index = ZoneIndex(zone);
    if (!index) return std::nullopt;
    ip.scope_id = *index;
  }
  return ip;
}

Status LookupHost(std::string_view host, std::vector<IpAddress>& out) {
  return internal::LookupHostIn(host, kHostsFile, out);
}

namespace internal {

std::vector<IpAddress> HostsFileAddresses(std::string_view hosts, std::string_view name) {
  std::vector<IpAddress> found;
  if (name.empty()) return found;
  const std::string key = HostKey(name);
  while (!hosts.empty()) {
    std::size_t newline = hosts.find('\n');
    std::string_view line = hosts.substr(0, newline);
    // The last line, even without a newline, is consumed whole, which ends the loop.
    hosts.remove_prefix(newline == std::string_view::npos ? hosts.size() : newline + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields = Fields(line);
    // A line needs an address and at least one name.
    if (fields.size() < 2) continue;
    std::optional<IpAddress> ip = ParseIp(fields[0]);
    if (!ip) continue;
    // One matching name on a line adds its address once. Matches on separate lines each add
    // theirs, duplicates included.
    if (std::any_of(fields.begin() + 1, fields.end(),
                    [&](std::string_view field) { return HostKey(field) == key; })) {
      found.push_back(*ip);
    }
  }
  return found;
}

Status LookupHostIn(std::string_view host, const char* hosts_path, std::vector<IpAddress>& out) {
  out.clear();
  if (host.empty()) {
    IpAddress any6;
    any6.family = AF_INET6;
    out = {IpAddress{}, any6};
    return std::nullopt;
  }
  if (std::optional<IpAddress> ip = ParseIp(host)) {
    out.push_back(*ip);
    return std::nullopt;
  }
  std::string hosts;
  // A false result here means only that the file is too large; an unreadable file comes back as
  // empty text.
  if (!ReadFileText(hosts_path, hosts)) {
    return Error{"lookup " + std::string(host) + ": " + hosts_path + " is larger than " +
                 std::to_string(kMaxHostsFileBytes) + " bytes"};
  }
  out = HostsFileAddresses(hosts, host);
  if (out.empty()) return Error{"lookup " + std::string(host) + ": no such host"};
  return std::nullopt;
}

}  // namespace internal

}  // namespace rpc
