// The RPC layer in process: reply bytes, registration, listening.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <hosting/records.h>
#include <rpc/net.h>
#include <rpc/server.h>

#include "rpc/reply.h"

namespace rpctest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each character as one byte, so a string literal can stand for a payload or a whole stream
// read from a file.
Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The reference server stream, with Go's package-qualified name of the
// frames' vector type replaced by ours.
Bytes ReferenceReplies() {
  std::ifstream in(std::string(KD_GOB_TESTDATA) + "/server-replies.bin", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string go_name = "[]*main.ErrorFrame";
  const std::string our_name = "[]*hosting.ErrorFrame";
  std::size_t at = s.find(go_name);
  // An unreadable file gives an empty string, so find fails and the empty result trips the size
  // assertion below; the `at < 7` check keeps the index at `at - 7` from going below zero.
  if (at == std::string::npos || at < 7) return {};
  // The replacement name is 3 bytes longer (21 against 18), so the byte seven before the name
  // grows by 3 to match.
  s[at - 7] = static_cast<char>(s[at - 7] + our_name.size() - go_name.size());  // count
  // The byte just before the name is its own length, here set to 21.
  s[at - 1] = static_cast<char>(our_name.size());
  s.replace(at, go_name.size(), our_name);
  return ToBytes(s);
}

TEST(RpcReply, FiveRepliesAreByteForByteWhatGoWrites) {
  gob::Encoder enc(69);  // the reference's writer had used ids up to 68
  Bytes out;
  // A fatal assertion inside the lambda returns only from the lambda, so the test goes on after a
  // failed append and fails at the comparison instead.
  auto append = [&](const hosting::ReplyHeader& h, const auto& body) {
    using T = std::remove_cvref_t<decltype(body)>;
    // The body is passed as a type descriptor plus an untyped pointer, so one lambda serves every
    // reply type.
    ASSERT_FALSE(rpc::internal::AppendReply(enc, h, gob::TypeOf<T>(), &body, out).has_value());
  };
  append({"Function.Ping", 0, ""}, hosting::PingReply{});
  hosting::InvokeReply ok;
  ok.Payload = ToBytes("null");
  append({"Function.Invoke", 1, ""}, ok);
  hosting::InvokeReply error;
  error.Error = hosting::ReplyError{"unexpected end of JSON input", "SyntaxError", {}, false};
  append({"Function.Invoke", 2, ""}, error);
  hosting::InvokeReply fault;
  fault.Error =
      hosting::ReplyError{"boom", "string",
                          std::vector<hosting::ErrorFrame>{{"function/handler.cpp", 42, "handler"},
                                                           {"hosting/invoke.cpp", 7, "invoke"}},
                          true};
  append({"Function.Invoke", 3, ""}, fault);
  // A call-level error replaces the reply with an empty record.
  append({"Function.Stop", 4, "rpc: can't find method Function.Stop"}, hosting::InvokeReply{});
  const Bytes want = ReferenceReplies();
  // The 3 extra bytes come from the longer type name swapped in by ReferenceReplies.
  ASSERT_EQ(want.size(), 596u + 3u);
  EXPECT_TRUE(out == want);
}

TEST(RpcServer, RegisterRefusesBadAndDuplicateNames) {
  rpc::Server server;
  auto ping = [] {
    return rpc::Method<hosting::PingArgs, hosting::PingReply>(
        [](hosting::PingArgs&, hosting::PingReply&) -> rpc::Status { return std::nullopt; });
  };
  // This first registration must succeed, so that the first case below is a true duplicate.
  EXPECT_FALSE(server.Register("Function", "Ping", ping()).has_value());
  struct Case {
    const char* service;
    const char* method;
  };
  // The cases are, in order: a duplicate, an empty service, an empty method, and a dot in the
  // service or the method name. Each must be refused.
  for (Case c : {Case{"Function", "Ping"}, Case{"", "Ping"}, Case{"Function", ""},
                 Case{"A.B", "Ping"}, Case{"Function", "P.ing"}}) {
    SCOPED_TRACE(std::string(c.service) + "/" + c.method);
    EXPECT_TRUE(server.Register(c.service, c.method, ping()).has_value());
  }
}

TEST(RpcListener, ReportsWhyItCannotListen) {
  rpc::Listener first;
  // An empty port lets the system pick a free one, which port() then reports.
  ASSERT_FALSE(first.Listen("localhost:").has_value());
  ASSERT_NE(first.port(), 0);
  const std::string port = std::to_string(first.port());
  struct Case {
    std::string address;
    std::string want;
  };
  // The first case asks for the port that `first` still holds, so bind fails.
  const std::vector<Case> cases = {
      {"localhost:" + port, "bind: address already in use"},
      {"localhost:http", "invalid port"},
      {"localhost:70000", "invalid port"},
      {"localhost", "missing port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    rpc::Listener l;
    auto err = l.Listen(c.address);
    ASSERT_TRUE(err.has_value());
    // rfind from position 0 only matches at the start, so this checks for a prefix.
    EXPECT_EQ(err->text.rfind("listen tcp ", 0), 0u) << err->text;
    EXPECT_NE(err->text.find(c.want), std::string::npos) << err->text;
  }
}

TEST(RpcListener, AcceptFailureEndsServingWithItsText) {
  rpc::Listener listener;
  ASSERT_FALSE(listener.Listen("localhost:").has_value());
  // Shutting down before Serve makes its first accept fail, so Serve returns the error instead of
  // blocking.
  listener.Shutdown();
  rpc::Server server;
  rpc::Error err = server.Serve(listener);
  EXPECT_EQ(err.text.rfind("accept tcp 127.0.0.1:", 0), 0u) << err.text;
}

// A client that sends its calls and then ends its sending direction still
// gets the replies of the calls in flight, as from Go's own server; the
// connection closes after the last of them.
TEST(RpcServer, CallsInFlightAreAnsweredAfterTheClientEndsItsStream) {
  rpc::Server server;
  ASSERT_FALSE(server
                   .Register("Clock", "Later",
                             rpc::Method<hosting::WireTime, hosting::WireTime>(
                                 [](hosting::WireTime& in, hosting::WireTime& out) -> rpc::Status {
                                   // The delay keeps the calls running while the client shuts its
                                   // write side, so their replies are still in flight at that
                                   // moment.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   out.Seconds = in.Seconds + 1;
                                   return std::nullopt;
                                 }))
                   .has_value());
  rpc::Listener listener;
  ASSERT_FALSE(listener.Listen("127.0.0.1:").has_value());
  // Serve's result is ignored; it returns once Shutdown is called near the end, after which join
  // completes.
  std::thread serving([&] { (void)server.Serve(listener); });

  rpc::Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(listener.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  // The 10 s receive timeout turns a missing reply into a failed decode instead of a hang.
  timeval tv{10, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  gob::Encoder encoder;
  Bytes out;
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    ASSERT_FALSE(encoder.Encode(hosting::CallHeader{"Clock.Later", seq}, out).has_value());
    // The arguments 0, 10 and 20 should come back as 1, 11 and 21.
    const hosting::WireTime args{static_cast<std::int64_t>(seq) * 10, 0};
    ASSERT_FALSE(encoder.Encode(args, out).has_value());
  }
  // All three calls go in one write before the write side is shut down.
  ASSERT_FALSE(client.SendAll(out).has_value());
  ::shutdown(client.fd(), SHUT_WR);

  rpc::SocketSource source(client);
  gob::Decoder decoder(source);
  // Replies are keyed by Seq because the server may answer in any order.
  std::map<std::uint64_t, std::int64_t> replies;
  for (int i = 0; i < 3; ++i) {
    hosting::ReplyHeader header;
    hosting::WireTime reply;
    ASSERT_FALSE(decoder.Decode(header).has_value()) << "reply " << i;
    EXPECT_EQ(header.Error, "");
    ASSERT_FALSE(decoder.Decode(reply).has_value());
    replies[header.Seq] = reply.Seconds;
  }
  EXPECT_EQ(replies, (std::map<std::uint64_t, std::int64_t>{{0, 1}, {1, 11}, {2, 21}}));
  hosting::ReplyHeader after;
  // After the last reply the server closes the connection, so the next decode sees end of stream.
  EXPECT_TRUE(gob::IsEof(decoder.Decode(after)));

  listener.Shutdown();
  serving.join();
}

}  // namespace
}  // namespace rpctest
