// The RPC layer in process: reply bytes, registration, listening.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <hosting/records.h>
#include <rpc/client.h>
#include <rpc/headers.h>
#include <rpc/net.h>
#include <rpc/server.h>

#include "rpc/internal/reply.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

namespace rpctest {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The reference server stream, with Go's package-qualified name of the
// frames' vector type replaced by ours.
Bytes ReferenceReplies() {
  std::string s = testsupport::ReadFile(std::string(KD_GOB_TESTDATA) + "/server-replies.bin");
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
  auto append = [&](const rpc::ReplyHeader& h, const auto& body) {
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
      {"kd-no-such-host.invalid:" + port, "lookup kd-no-such-host.invalid: no such host"},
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

TEST(RpcListener, ChoosesTheFirstIpv4AddressOfTheHostElseItsFirstAddress) {
  auto ip = [](const char* text) { return rpc::ParseIp(text).value(); };
  const rpc::IpAddress a4 = ip("127.0.0.1");
  const rpc::IpAddress b4 = ip("127.0.0.2");
  const rpc::IpAddress a6 = ip("::1");
  const rpc::IpAddress b6 = ip("::2");
  struct Case {
    const char* name;
    std::vector<rpc::IpAddress> list;
    std::optional<rpc::IpAddress> want;
  };
  const std::vector<Case> cases = {
      {"IPv6 listed first", {a6, a4}, a4},
      {"IPv4 first", {a4, a6}, a4},
      {"the first of two IPv4", {a6, b4, a4}, b4},
      {"only IPv6", {b6, a6}, b6},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rpc::IpAddress* got = rpc::internal::ListenCandidate(c.list);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->String(), c.want->String());
      EXPECT_GE(got, c.list.data());  // an element of the list itself
      EXPECT_LT(got, c.list.data() + c.list.size());
    }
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

// Calls that block until the test lets them go: "Gate.Wait" counts itself
// as started and returns once the gate is open; "Gate.Open" opens it.
class Gate {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = 0;
    open_ = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Whether `n` waits have started; gives up after a while, so that a
  // server that never runs them fails the test instead of hanging it.
  bool AwaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool open_ = false;
};

// Opens the gate on leaving a scope, so that no call stays blocked.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.Open(); }
};

// A server for the whole test program with "Clock.Next" (Seconds + 1),
// "Gate.Wait" and "Gate.Open". Never destroyed: its calls and connections
// may outlive a test.
struct SteeredServer {
  rpc::Server server;
  rpc::Listener listener;
  Gate gate;

  static SteeredServer& Get() {
    static SteeredServer* s = [] {
      auto* s = new SteeredServer;
      using T = hosting::WireTime;
      auto method = [](auto fn) { return rpc::Method<T, T>(std::move(fn)); };
      (void)s->server.Register("Clock", "Next", method([](T& in, T& out) -> rpc::Status {
                                 out.Seconds = in.Seconds + 1;
                                 return std::nullopt;
                               }));
      (void)s->server.Register("Gate", "Wait", method([s](T& in, T& out) -> rpc::Status {
                                 s->gate.Wait();
                                 out.Seconds = in.Seconds;
                                 return std::nullopt;
                               }));
      (void)s->server.Register("Gate", "Open", method([s](T& in, T& out) -> rpc::Status {
                                 s->gate.Open();
                                 out.Seconds = in.Seconds;
                                 return std::nullopt;
                               }));
      if (s->listener.Listen("127.0.0.1:")) return s;
      std::thread([s] { (void)s->server.Serve(s->listener); }).detach();
      return s;
    }();
    return *s;
  }
};

// A raw client connection that writes calls with WireTime arguments and
// reads their replies; a read gives up after 10 s.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port)
      : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{10, 0};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  [[nodiscard]] bool connected() const { return connected_; }

  // Adds a call to those the next Send writes at once.
  void Add(const std::string& method, std::uint64_t seq, std::int64_t seconds) {
    ASSERT_FALSE(encoder_.Encode(rpc::CallHeader{method, seq}, out_).has_value());
    ASSERT_FALSE(encoder_.Encode(hosting::WireTime{seconds, 0}, out_).has_value());
  }
  void Send() {
    ASSERT_FALSE(socket_.SendAll(out_).has_value());
    out_.clear();
  }
  // Sends bytes [from, to) of the calls added, and keeps them for the next
  // send; Send then sends the rest.
  void SendPart(std::size_t from, std::size_t to) {
    ASSERT_FALSE(
        socket_.SendAll(std::span<const std::uint8_t>(out_).subspan(from, to - from)).has_value());
  }
  void SendRest(std::size_t from) {
    ASSERT_FALSE(socket_.SendAll(std::span<const std::uint8_t>(out_).subspan(from)).has_value());
    out_.clear();
  }
  [[nodiscard]] std::size_t added() const { return out_.size(); }

  // Reads the next reply; `reply` is left alone when the header carries an
  // error.
  [[nodiscard]] ::testing::AssertionResult Next(rpc::ReplyHeader& header,
                                                hosting::WireTime& reply) {
    if (auto err = decoder_.Decode(header)) return ::testing::AssertionFailure() << err->text;
    auto err = header.Error.empty() ? decoder_.Decode(reply) : decoder_.Skip();
    if (err) return ::testing::AssertionFailure() << err->text;
    return ::testing::AssertionSuccess();
  }

 private:
  rpc::Socket socket_;
  bool connected_ = false;
  gob::Encoder encoder_;
  Bytes out_;
  rpc::SocketSource source_{socket_};
  gob::Decoder decoder_{source_};
};

// Calls sent back to back in one write arrive together: each is answered,
// those that cannot be run with their error, and the connection serves on.
TEST(RpcServer, CallsSentTogetherAreEachAnswered) {
  SteeredServer& s = SteeredServer::Get();
  ASSERT_NE(s.listener.port(), 0);
  RawClient client(s.listener.port());
  ASSERT_TRUE(client.connected());
  struct Want {
    std::int64_t seconds;
    std::string error;
  };
  std::map<std::uint64_t, Want> want;
  std::uint64_t seq = 0;
  // Three bursts, the last of a single call, each read back before the next.
  for (int burst_size : {60, 25, 1}) {
    SCOPED_TRACE(burst_size);
    for (int i = 0; i < burst_size; ++i, ++seq) {
      const auto n = static_cast<std::int64_t>(seq) * 3;
      switch (seq % 7) {
        case 3:
          client.Add("Clock.Stop", seq, n);
          want[seq] = {0, "rpc: can't find method Clock.Stop"};
          break;
        case 5:
          client.Add("Clock", seq, n);
          want[seq] = {0, "rpc: service/method request ill-formed: Clock"};
          break;
        default:
          client.Add("Clock.Next", seq, n);
          want[seq] = {n + 1, ""};
      }
    }
    client.Send();
    for (int i = 0; i < burst_size; ++i) {
      rpc::ReplyHeader header;
      hosting::WireTime reply;
      ASSERT_TRUE(client.Next(header, reply)) << "reply " << i;
      auto it = want.find(header.Seq);
      ASSERT_NE(it, want.end()) << "unexpected or repeated seq " << header.Seq;
      EXPECT_EQ(header.Error, it->second.error) << "seq " << header.Seq;
      EXPECT_EQ(reply.Seconds, it->second.seconds) << "seq " << header.Seq;
      want.erase(it);
    }
  }
  EXPECT_TRUE(want.empty());
}

// The client numbers its calls, reads each reply into the reply record or
// hands over the call-level error, and its connection serves on either way.
TEST(RpcClient, CallsGetTheirReplyOrTheirCallLevelError) {
  SteeredServer& s = SteeredServer::Get();
  ASSERT_NE(s.listener.port(), 0);
  rpc::Client client;
  ASSERT_FALSE(client.Dial("127.0.0.1:" + std::to_string(s.listener.port())).has_value());
  struct Case {
    const char* method;
    std::int64_t seconds;
    std::int64_t want_seconds;  // the reply record afterwards
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"Clock.Next", 41, 42, ""},
      {"Clock.Stop", 7, -1, "rpc: can't find method Clock.Stop"},
      {"Clock", 7, -1, "rpc: service/method request ill-formed: Clock"},
      {"Clock.Next", -5, -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    hosting::WireTime reply{-1, 0};
    std::string call_error = "stale";
    ASSERT_FALSE(client.Call(c.method, hosting::WireTime{c.seconds, 0}, reply, call_error));
    EXPECT_EQ(call_error, c.want_error);
    EXPECT_EQ(reply.Seconds, c.want_seconds);
  }
  EXPECT_TRUE(client.Dial("127.0.0.1:1").has_value()) << "dialling twice";
}

TEST(RpcClient, DialAndCallReportWhyTheyFail) {
  rpc::Listener closed;
  ASSERT_FALSE(closed.Listen("127.0.0.1:").has_value());
  const std::string address = "127.0.0.1:" + std::to_string(closed.port());
  closed = rpc::Listener();  // the port refuses connections from now on
  rpc::Client client;
  auto err = client.Dial(address);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "dial tcp " + address + ": connect: Connection refused");
  EXPECT_TRUE(client.Dial("127.0.0.1").has_value());
  hosting::WireTime reply;
  std::string call_error;
  err = client.Call("Clock.Next", hosting::WireTime{}, reply, call_error);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text, "client: not connected");
}

// However the calls arrive, a call that has started never keeps another
// from being read and run: the gate's waits only end with the open call.
TEST(RpcServer, ARunningCallNeverHoldsUpAnother) {
  SteeredServer& s = SteeredServer::Get();
  ASSERT_NE(s.listener.port(), 0);
  struct Case {
    const char* name;
    int wait_conns;        // connections with waits on them
    int waits_per_conn;    // waits sent in one write on each
    bool open_on_a_wait;   // open on the first waiting connection, else on one of its own
    bool open_with_waits;  // open in the same write as the waits, else once they run
  };
  const std::vector<Case> cases = {
      {"waits on eight connections, open on a ninth", 8, 1, false, false},
      {"one wait, open later on the same connection", 1, 1, true, false},
      {"waits sent together, open after them in the same write", 1, 4, true, true},
      {"waits sent together on three connections, open later on one of them", 3, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.gate.Reset();
    OpenOnExit open_on_exit{s.gate};
    std::vector<std::unique_ptr<RawClient>> waiting;
    std::uint64_t seq = 0;
    for (int i = 0; i < c.wait_conns; ++i) {
      waiting.push_back(std::make_unique<RawClient>(s.listener.port()));
      ASSERT_TRUE(waiting.back()->connected());
      for (int k = 0; k < c.waits_per_conn; ++k, ++seq)
        waiting.back()->Add("Gate.Wait", seq, static_cast<std::int64_t>(seq));
      if (c.open_with_waits) waiting.back()->Add("Gate.Open", 1000, 1000);
      waiting.back()->Send();
    }
    const int waits = c.wait_conns * c.waits_per_conn;
    if (!c.open_with_waits) {
      ASSERT_TRUE(s.gate.AwaitStarted(waits)) << "the waits did not all start";
      RawClient own(s.listener.port());
      RawClient& opener = c.open_on_a_wait ? *waiting.front() : own;
      ASSERT_TRUE(opener.connected());
      opener.Add("Gate.Open", 1000, 1000);
      opener.Send();
      if (!c.open_on_a_wait) {
        rpc::ReplyHeader header;
        hosting::WireTime reply;
        ASSERT_TRUE(own.Next(header, reply)) << "the open call was not answered";
        EXPECT_EQ(header.Seq, 1000u);
      }
    }
    // Every wait ends, and on the opening connection the open call is
    // answered as well.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      const bool opener = i == 0 && c.open_on_a_wait;
      std::map<std::uint64_t, std::int64_t> got;
      for (int k = 0; k < c.waits_per_conn + (opener ? 1 : 0); ++k) {
        rpc::ReplyHeader header;
        hosting::WireTime reply;
        ASSERT_TRUE(waiting[i]->Next(header, reply)) << "connection " << i << ", reply " << k;
        EXPECT_EQ(header.Error, "");
        got[header.Seq] = reply.Seconds;
      }
      std::map<std::uint64_t, std::int64_t> want;
      for (int k = 0; k < c.waits_per_conn; ++k) {
        const auto q = static_cast<std::uint64_t>(static_cast<int>(i) * c.waits_per_conn + k);
        want[q] = static_cast<std::int64_t>(q);
      }
      if (opener) want[1000] = 1000;
      EXPECT_EQ(got, want) << "connection " << i;
    }
  }
}

// A connection that has sent part of a call holds no thread while the rest
// is on its way: threads go to calls that are ready to run. Here 150
// connections stop inside a call (half its header, just after its header, a
// byte short of its end); the process gains no thread for them, a call on
// another connection is answered meanwhile, and each of them is answered
// once it sends the rest.
TEST(RpcServer, CallsSentInPartHoldNoThread) {
  SteeredServer& s = SteeredServer::Get();
  ASSERT_NE(s.listener.port(), 0);
  // Makes a call on a connection of its own; the seconds it is answered
  // with, or -1.
  auto call_alone = [&](std::uint64_t seq, int n) -> std::int64_t {
    RawClient c(s.listener.port());
    if (!c.connected()) return -1;
    c.Add("Clock.Next", seq, n);
    c.Send();
    rpc::ReplyHeader header;
    hosting::WireTime reply;
    return c.Next(header, reply) ? reply.Seconds : -1;
  };
  // Threads the server already has, once a call has been answered.
  ASSERT_EQ(call_alone(0, 0), 1);
  const int before = testsupport::FiguresOf(::getpid()).threads;
  ASSERT_GT(before, 0);
  constexpr int kConnections = 150;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::size_t> sent;
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<RawClient>(s.listener.port());
    ASSERT_TRUE(c->connected());
    c->Add("Clock.Next", static_cast<std::uint64_t>(i), i);
    const std::size_t all = c->added();
    gob::Encoder header_only;
    Bytes header;
    ASSERT_FALSE(
        header_only.Encode(rpc::CallHeader{"Clock.Next", static_cast<std::uint64_t>(i)}, header)
            .has_value());
    const std::size_t cut = i % 3 == 0 ? header.size() / 2 : i % 3 == 1 ? header.size() : all - 1;
    c->SendPart(0, cut);
    sent.push_back(cut);
    clients.push_back(std::move(c));
  }
  // Meanwhile another connection is served.
  EXPECT_EQ(call_alone(7, 41), 42);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int during = testsupport::FiguresOf(::getpid()).threads;
  std::printf("[ figures  ] threads %d before, %d with %d calls sent in part\n", before, during,
              kConnections);
  EXPECT_LT(during - before, 8) << "threads are held by connections that sent part of a call";
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE(i);
    clients[i]->SendRest(sent[i]);
    rpc::ReplyHeader h;
    hosting::WireTime r;
    ASSERT_TRUE(clients[i]->Next(h, r));
    EXPECT_EQ(h.Seq, static_cast<std::uint64_t>(i));
    EXPECT_EQ(r.Seconds, i + 1);
  }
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
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   out.Seconds = in.Seconds + 1;
                                   return std::nullopt;
                                 }))
                   .has_value());
  rpc::Listener listener;
  ASSERT_FALSE(listener.Listen("127.0.0.1:").has_value());
  std::thread serving([&] { (void)server.Serve(listener); });

  rpc::Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(listener.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{10, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  gob::Encoder encoder;
  Bytes out;
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    ASSERT_FALSE(encoder.Encode(rpc::CallHeader{"Clock.Later", seq}, out).has_value());
    const hosting::WireTime args{static_cast<std::int64_t>(seq) * 10, 0};
    ASSERT_FALSE(encoder.Encode(args, out).has_value());
  }
  ASSERT_FALSE(client.SendAll(out).has_value());
  ::shutdown(client.fd(), SHUT_WR);

  rpc::SocketSource source(client);
  gob::Decoder decoder(source);
  std::map<std::uint64_t, std::int64_t> replies;
  for (int i = 0; i < 3; ++i) {
    rpc::ReplyHeader header;
    hosting::WireTime reply;
    ASSERT_FALSE(decoder.Decode(header).has_value()) << "reply " << i;
    EXPECT_EQ(header.Error, "");
    ASSERT_FALSE(decoder.Decode(reply).has_value());
    replies[header.Seq] = reply.Seconds;
  }
  EXPECT_EQ(replies, (std::map<std::uint64_t, std::int64_t>{{0, 1}, {1, 11}, {2, 21}}));
  rpc::ReplyHeader after;
  EXPECT_TRUE(gob::IsEof(decoder.Decode(after)));

  listener.Shutdown();
  serving.join();
}

}  // namespace
}  // namespace rpctest
