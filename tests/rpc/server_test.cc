// The RPC layer in process: reply bytes, registration, listening.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gob/encoder.h>
#include <hosting/records.h>
#include <rpc/net.h>
#include <rpc/server.h>

#include "rpc/reply.h"

namespace rpctest {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
  if (at == std::string::npos || at < 7) return {};
  s[at - 7] = static_cast<char>(s[at - 7] + our_name.size() - go_name.size());  // count
  s[at - 1] = static_cast<char>(our_name.size());
  s.replace(at, go_name.size(), our_name);
  return ToBytes(s);
}

TEST(RpcReply, FiveRepliesAreByteForByteWhatGoWrites) {
  gob::Encoder enc(69);  // the reference's writer had used ids up to 68
  Bytes out;
  auto append = [&](const hosting::ReplyHeader& h, const auto& body) {
    using T = std::remove_cvref_t<decltype(body)>;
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
  ASSERT_EQ(want.size(), 596u + 3u);
  EXPECT_TRUE(out == want);
}

TEST(RpcServer, RegisterRefusesBadAndDuplicateNames) {
  rpc::Server server;
  auto ping = [] {
    return rpc::Method<hosting::PingArgs, hosting::PingReply>(
        [](hosting::PingArgs&, hosting::PingReply&) -> rpc::Status { return std::nullopt; });
  };
  EXPECT_FALSE(server.Register("Function", "Ping", ping()).has_value());
  struct Case {
    const char* service;
    const char* method;
  };
  for (Case c : {Case{"Function", "Ping"}, Case{"", "Ping"}, Case{"Function", ""},
                 Case{"A.B", "Ping"}, Case{"Function", "P.ing"}}) {
    SCOPED_TRACE(std::string(c.service) + "/" + c.method);
    EXPECT_TRUE(server.Register(c.service, c.method, ping()).has_value());
  }
}

TEST(RpcListener, ReportsWhyItCannotListen) {
  rpc::Listener first;
  ASSERT_FALSE(first.Listen("localhost:").has_value());
  ASSERT_NE(first.port(), 0);
  const std::string port = std::to_string(first.port());
  struct Case {
    std::string address;
    std::string want;
  };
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
    EXPECT_EQ(err->text.rfind("listen tcp ", 0), 0u) << err->text;
    EXPECT_NE(err->text.find(c.want), std::string::npos) << err->text;
  }
}

TEST(RpcListener, AcceptFailureEndsServingWithItsText) {
  rpc::Listener listener;
  ASSERT_FALSE(listener.Listen("localhost:").has_value());
  listener.Shutdown();
  rpc::Server server;
  rpc::Error err = server.Serve(listener);
  EXPECT_EQ(err.text.rfind("accept tcp 127.0.0.1:", 0), 0u) << err.text;
}

}  // namespace
}  // namespace rpctest
