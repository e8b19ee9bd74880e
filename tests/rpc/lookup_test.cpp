// Host names to addresses: numeric addresses, then the hosts file.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rpc/lookup.h>

#include "testsupport/files.h"

namespace rpctest {
namespace {

using rpc::IpAddress;

// The addresses as text, one string: "127.0.0.1 ::1".
std::string Texts(const std::vector<IpAddress>& addresses) {
  // Joins the addresses' String() forms with single spaces; an empty vector gives "".
  std::string out;
  for (const IpAddress& ip : addresses) {
    if (!out.empty()) out += ' ';
    out += ip.String();
  }
  return out;
}

TEST(ParseIp, ReadsNumericAddressesOnly) {
  // if_nametoindex gives 0 when there is no interface named "lo", and the zone-by-name check below
  // is then skipped.
  const std::string lo_index = std::to_string(::if_nametoindex("lo"));
  struct Case {
    const char* text;
    const char* want;  // as String() writes it; nullptr: not an address
    // Defaults to AF_INET, so only the IPv6 cases name their family.
    sa_family_t family = AF_INET;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1", AF_INET6},
      {"::", "::", AF_INET6},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", AF_INET6},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3", AF_INET6},
      {"fe80::1%7", "fe80::1%7", AF_INET6},
      {"127.0.0.01", nullptr},  // leading zeros are refused, as Go does
      {"127.1", nullptr},
      {"256.0.0.1", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.4%lo", nullptr},  // zones are for IPv6
      {"fe80::1%", nullptr},
      {"fe80::1%no-such-interface", nullptr},
      {"[::1]", nullptr},  // brackets belong to host:port, not to the address
      {"localhost", nullptr},
      {"", nullptr},
      {" 127.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<IpAddress> ip = rpc::ParseIp(c.text);
    if (c.want == nullptr) {
      // The streamed text is built only when the expectation fails, that is when ip holds a value,
      // so ip-> is never applied to an empty optional.
      EXPECT_FALSE(ip.has_value()) << ip->String();
      continue;
    }
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->String(), c.want);
    EXPECT_EQ(ip->family, c.family);
  }
  if (lo_index != "0") {  // a zone by interface name is its index
    std::optional<IpAddress> ip = rpc::ParseIp("fe80::1%lo");
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->String(), "fe80::1%" + lo_index);
  }
}

TEST(ParseIp, SocketAddressesCarryAddressPortAndZone) {
  sockaddr_storage sa{};
  std::optional<IpAddress> v4 = rpc::ParseIp("10.1.2.3");
  ASSERT_TRUE(v4.has_value());
  ASSERT_EQ(v4->ToSockaddr(9001, sa), sizeof(sockaddr_in));
  const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in->sin_port), 9001);
  EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x0a010203u);

  std::optional<IpAddress> v6 = rpc::ParseIp("fe80::2%3");
  ASSERT_TRUE(v6.has_value());
  // sa is reused, so the IPv6 fields must all be rewritten. fe80::2 has first byte 0xfe and last
  // byte 0x02, and the zone 3 lands in sin6_scope_id.
  ASSERT_EQ(v6->ToSockaddr(80, sa), sizeof(sockaddr_in6));
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
  EXPECT_EQ(in6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6->sin6_port), 80);
  EXPECT_EQ(in6->sin6_scope_id, 3u);
  EXPECT_EQ(in6->sin6_addr.s6_addr[0], 0xfe);
  EXPECT_EQ(in6->sin6_addr.s6_addr[15], 0x02);
}

TEST(HostsFile, GivesANameItsAddressesInFileOrder) {
  // Debian's own file, and the kinds of lines a hand-edited one holds.
  const std::string debian =
      "127.0.0.1\tlocalhost\n"
      "127.0.1.1\tbuild-7.example.org\tbuild-7\n"
      "\n"
      "# The following lines are desirable for IPv6 capable hosts\n"
      "::1     localhost ip6-localhost ip6-loopback\n"
      "ff02::1 ip6-allnodes\n";
  struct Case {
    const char* name;
    std::string hosts;
    const char* lookup;
    const char* want;  // "" when the name has no address
  };
  // A trailing dot is accepted only on a name that has dots: "build-7.example.org." matches, while
  // "localhost." does not.
  const std::vector<Case> cases = {
      {"both families, in the order of the file", debian, "localhost", "127.0.0.1 ::1"},
      {"an alias", debian, "build-7", "127.0.1.1"},
      {"a name with dots", debian, "build-7.example.org", "127.0.1.1"},
      {"a name with dots, with its trailing dot", debian, "build-7.example.org.", "127.0.1.1"},
      {"ASCII case does not matter", debian, "LocalHost", "127.0.0.1 ::1"},
      {"a dotless name only as written", debian, "localhost.", ""},
      {"a name the file lacks", debian, "db", ""},
      {"part of a name is not the name", debian, "local", ""},
      {"IPv6 only", debian, "ip6-loopback", "::1"},
      {"IPv6 first in the file", "::1 localhost\n127.0.0.1 localhost\n", "localhost",
       "::1 127.0.0.1"},
      {"several lines for one name", "10.0.0.1 db\n10.0.0.2 web\n10.0.0.3 db\n", "db",
       "10.0.0.1 10.0.0.3"},
      {"a comment ends the line", "10.0.0.1 db # web\n#10.0.0.2 web\n", "web", ""},
      {"a comment right after a name", "10.0.0.1 db#web\n", "db", "10.0.0.1"},
      {"tabs, spaces and CRLF line ends", "  10.0.0.1 \t db \r\n10.0.0.2\tdb\r\n", "db",
       "10.0.0.1 10.0.0.2"},
      {"no line feed at the end", "10.0.0.1 db", "db", "10.0.0.1"},
      {"a line without names", "10.0.0.1\n10.0.0.2 db\n", "db", "10.0.0.2"},
      {"a line whose address is not one", "10.0.0.256 db\nlocalhost db\n10.0.0.9 db\n", "db",
       "10.0.0.9"},
      {"a zone on an IPv6 address", "fe80::1%1 router\n", "router", "fe80::1%1"},
      {"an empty file", "", "localhost", ""},
      {"an empty name", debian, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HostsFileAddresses parses the text given, not a file, so each case stands alone.
    EXPECT_EQ(Texts(rpc::internal::HostsFileAddresses(c.hosts, c.lookup)), c.want);
  }
}

TEST(LookupHost, NumericAddressesThenTheHostsFile) {
  testsupport::ScratchFile hosts("lookup-hosts");
  // The file also lists numeric "names": a numeric host is never looked up.
  hosts.Write("127.0.0.1 localhost\n::1 localhost\n10.9.9.9 127.0.0.2 ::2\n");
  struct Case {
    const char* host;
    const char* want;  // nullptr: the error below
  };
  // An empty host gives both unspecified addresses; a name the file lacks gives the error.
  const std::vector<Case> cases = {
      {"localhost", "127.0.0.1 ::1"},
      {"127.0.0.2", "127.0.0.2"},
      {"::2", "::2"},
      {"", "0.0.0.0 ::"},
      {"db", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Starts with one element, so the checks show that the call replaces the vector, and empties
    // it on error.
    std::vector<IpAddress> found = {IpAddress{}};  // replaced, not added to
    gob::Status err = rpc::internal::LookupHostIn(c.host, hosts.path().c_str(), found);
    if (c.want == nullptr) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->text, std::string("lookup ") + c.host + ": no such host");
      EXPECT_TRUE(found.empty());
    } else {
      ASSERT_FALSE(err.has_value()) << err->text;
      EXPECT_EQ(Texts(found), c.want);
    }
  }
}

// An address with a NUL inside is no address, however its start reads; and
// a hosts file without end (or one too large to be a hosts file) is an
// error, read only up to the limit.
TEST(LookupHost, HostileHostsFilesAreRefused) {
  testsupport::ScratchFile hosts("lookup-hostile-hosts");
  hosts.Write(std::string("127.0.0.2\0junk db\n127.0.0.3 db\n", 31));
  std::vector<IpAddress> found;
  ASSERT_FALSE(rpc::internal::LookupHostIn("db", hosts.path().c_str(), found).has_value());
  EXPECT_EQ(Texts(found), "127.0.0.3");
  EXPECT_FALSE(rpc::ParseIp(std::string("127.0.0.2\0junk", 14)).has_value());

  struct Case {
    const char* name;
    std::string path;
  };
  testsupport::ScratchFile large("lookup-large-hosts");
  // One byte over kMaxHostsFileBytes. The expected text names 1048576, so the test holds only
  // while that constant equals it.
  large.Write(std::string(rpc::internal::kMaxHostsFileBytes + 1, '#'));
  // /dev/zero never ends, so reading must stop at the limit rather than at end of file.
  for (const Case& c : {Case{"endless", "/dev/zero"}, Case{"too large", large.path()}}) {
    SCOPED_TRACE(c.name);
    gob::Status err = rpc::internal::LookupHostIn("db", c.path.c_str(), found);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text, "lookup db: " + c.path + " is larger than 1048576 bytes");
    EXPECT_TRUE(found.empty());
  }
}

TEST(LookupHost, AMissingHostsFileLeavesOnlyNumericAddresses) {
  const char* missing = "/nonexistent/kd-lookup-test/hosts";
  std::vector<IpAddress> found;
  // Without a hosts file, a name that is not numeric fails with "no such host", while a numeric
  // host still resolves, because it is never looked up.
  gob::Status err = rpc::internal::LookupHostIn("localhost", missing, found);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "lookup localhost: no such host");
  ASSERT_FALSE(rpc::internal::LookupHostIn("127.0.0.1", missing, found).has_value());
  EXPECT_EQ(Texts(found), "127.0.0.1");
}

}  // namespace
}  // namespace rpctest
