// Hostile peers against the real function executable: broken and oversized
// gob streams, hostile type definitions, floods, silent and vanishing
// connections and monstrous payloads, each on connections of its own, while
// a well-behaved caller keeps invoking the function on another. Every attack
// must end with its connection closed by the server or with error replies;
// the well-behaved caller must be served throughout, the process must stay
// alive, and its resident memory bounded.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "function.h"
#include "hosting/hosting.h"
#include "json/json.h"
#include "kinesis/records.h"
#include "peer.h"

namespace attack {
namespace {

const std::string kFunctionExe = testsupport::ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);

// Resident memory the function may reach at any point of an attack run, and
// by how much it may grow over a whole run. Under ThreadSanitizer every byte
// the function touches has shadow bytes too, which stay resident.
constexpr long kMaxRssKiB = 300 * 1024;
#if defined(__SANITIZE_THREAD__)
constexpr long kMaxGrowthKiB = 200 * 1024;
#else
constexpr long kMaxGrowthKiB = 100 * 1024;
#endif

// How an attacked connection must end.
enum class Expect {
  kClosed,      // closed by the server, with no reply
  kErrorReply,  // at least one error reply, nothing else, then closed
  kServed,      // the stream is acceptable after all: a correct reply
};

// What the server did on an attacked connection after the attacker stopped
// sending: the replies it wrote, and whether it then closed the connection.
struct Outcome {
  int error_replies = 0;
  int good_replies = 0;
  bool closed = false;
  std::string last_error;
};

// Reads replies until the server closes the connection (or a read times
// out, which is not a close).
Outcome Drain(Peer& peer, bool invoke) {
  Outcome o;
  for (int i = 0; i < 100000; ++i) {
    Reply reply;
    gob::Status err = peer.ReadReply(reply, invoke);
    if (err) {
      o.closed = err->text.find("temporarily unavailable") == std::string::npos;
      if (!o.closed || (o.error_replies == 0 && o.good_replies == 0)) o.last_error = err->text;
      return o;
    }
    if (!reply.header.Error.empty()) {
      ++o.error_replies;
      o.last_error = reply.header.Error;
    } else if (reply.invoke.Error) {
      ++o.error_replies;
      o.last_error = reply.invoke.Error->Message;
    } else {
      ++o.good_replies;
    }
  }
  return o;
}

void ExpectOutcome(const Outcome& o, Expect want) {
  EXPECT_TRUE(o.closed) << "the server did not close the attacked connection: " << o.last_error;
  switch (want) {
    case Expect::kClosed:
      EXPECT_EQ(o.error_replies + o.good_replies, 0) << o.last_error;
      break;
    case Expect::kErrorReply:
      EXPECT_GE(o.error_replies, 1);
      EXPECT_EQ(o.good_replies, 0);
      break;
    case Expect::kServed:
      EXPECT_EQ(o.error_replies, 0) << o.last_error;
      EXPECT_GE(o.good_replies, 1) << o.last_error;
      break;
  }
}

// Sends `stream` on a fresh connection, ends the sending direction and
// checks how the server ended the connection.
void AttackWith(std::uint16_t port, const Bytes& stream, Expect want) {
  Peer peer;
  ASSERT_TRUE(peer.Connect(port));
  (void)peer.Send(stream);  // the server may close before it has read all
  peer.EndSending();
  ExpectOutcome(Drain(peer, /*invoke=*/true), want);
}

// The bytes of a well-formed invocation of `payload` (header, argument
// record, type definitions first), and where the argument record starts.
struct InvokeStream {
  Bytes bytes;
  std::size_t args_at = 0;
};
InvokeStream WellFormedInvoke(std::string_view payload) {
  InvokeStream s;
  CallWriter w;
  w.Header("Function.Invoke", 1, s.bytes);
  s.args_at = s.bytes.size();
  gob::Encoder args_encoder(1000);  // any ids will do for the argument record
  (void)args_encoder.Encode(InvokeArgsFor(payload), s.bytes);
  return s;
}

// A valid call header, for streams that go wrong in the argument record.
Bytes InvokeHeader() {
  Bytes b;
  CallWriter w;
  w.Header("Function.Invoke", 7, b);
  return b;
}

// The definition of an argument record (id 1000) named like the real one
// with a Payload of wire type `payload_id`, and optionally one more field.
Stream ArgsDefinition(std::int64_t payload_id, std::vector<Field> extra = {}) {
  std::vector<Field> fields{{"Payload", payload_id}, {"RequestId", kStringId}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  Stream s;
  s.Struct(1000, "InvokeArgs", fields);
  return s;
}

// A value of the argument record 1000 with RequestId "r" and nothing else.
Body ArgsValue() {
  Body b;
  b.Int(1000).Uint(2).Str("r").Uint(0);  // field 1 (delta 2 from -1), end
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected reply to `payload`, as the function's reader decides it.
struct PayloadVerdict {
  bool ok = false;
  std::string message;
  std::string type;
};
PayloadVerdict VerdictFor(const std::string& payload) {
  kinesis::EventBatch scratch;
  reflect::error err = json::Unmarshal(payload, scratch);
  if (!err) return {true, {}, {}};
  return {false, err.Error(), hosting::errorTypeName(err)};
}

class HostilePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    function_ = std::make_unique<RunningFunction>(
        kFunctionExe, testsupport::Redirect{testsupport::Redirect::kNull, {}}, "attack");
    ASSERT_TRUE(function_->ready()) << "the function did not start serving";
    caller_ = std::make_unique<WellBehavedCaller>(function_->port());
    ASSERT_TRUE(caller_->WaitServed(20)) << caller_->first_failure();
    before_ = function_->Figures();
    ASSERT_GT(before_.rss_kib, 0);
  }

  void TearDown() override {
    if (!function_ || !caller_) return;
    EXPECT_TRUE(caller_->WaitServed(5)) << caller_->first_failure();
    caller_->Stop();
    EXPECT_EQ(caller_->failed(), 0) << caller_->first_failure();
    EXPECT_TRUE(function_->child().Running()) << "the function died";
    const ProcessFigures after = function_->Figures();
    EXPECT_LT(after.rss_kib, kMaxRssKiB);
    EXPECT_LT(after.rss_kib - before_.rss_kib, kMaxGrowthKiB);
    std::printf(
        "[ figures  ] served %ld well-behaved calls (longest %ld ms); "
        "RSS %ld KiB before, %ld KiB after, peak seen %ld KiB; threads %d; fds %d\n",
        caller_->served(), caller_->longest_ms(), before_.rss_kib, after.rss_kib,
        std::max(peak_rss_kib_, after.rss_kib), after.threads, after.fds);
    const std::string err = function_->Stderr();
    EXPECT_FALSE(HasSanitizerReport(err)) << err;
    if (!err.empty()) std::printf("[ stderr   ] %s\n", err.c_str());
  }

  // After an attack: the function is alive, within its memory bound, and
  // serves the well-behaved caller.
  void ExpectStillServing() {
    EXPECT_TRUE(function_->child().Running()) << "the function died";
    const long rss = function_->Figures().rss_kib;
    peak_rss_kib_ = std::max(peak_rss_kib_, rss);
    EXPECT_LT(rss, kMaxRssKiB);
    EXPECT_TRUE(caller_->WaitServed(2)) << caller_->first_failure();
  }

  std::uint16_t port() const { return function_->port(); }

  // The attack families; the test cases below run one each, and one test
  // runs them all in one process.
  void TruncatedMessages();
  void HugeLengthsAndCounts();
  void HostileTypeDefinitions();
  void AMillionTypeDefinitions();
  void DeeplyNestedWireTypes();
  void FloodOfUnknownMethods();
  void SilentHalfHeaders();
  void ClosedMidReply();
  void MonstrousPayloads();

  std::unique_ptr<RunningFunction> function_;
  std::unique_ptr<WellBehavedCaller> caller_;
  ProcessFigures before_;
  long peak_rss_kib_ = 0;
};

void HostilePeers::TruncatedMessages() {
  const InvokeStream full = WellFormedInvoke(kOneRecord);
  const std::size_t n = full.bytes.size();
  struct Case {
    const char* name;
    std::size_t cut;
    Expect want;
  };
  const Case cases[] = {
      {"one byte", 1, Expect::kClosed},
      {"inside the header's first message", 5, Expect::kClosed},
      {"one byte short of the header", full.args_at - 1, Expect::kClosed},
      {"header only", full.args_at, Expect::kErrorReply},
      {"header and one byte", full.args_at + 1, Expect::kErrorReply},
      {"half the argument record", full.args_at + (n - full.args_at) / 2, Expect::kErrorReply},
      {"one byte short of the end", n - 1, Expect::kErrorReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttackWith(port(), Bytes(full.bytes.begin(), full.bytes.begin() + c.cut), c.want);
    ExpectStillServing();
  }

  // A message whose count is right but whose content stops short: a byte
  // sequence longer than what is left of the message. The stream stays in
  // step, so the same connection serves the next call.
  {
    SCOPED_TRACE("byte sequence longer than its message");
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    Bytes stream;
    peer.writer().Header("Function.Invoke", peer.NextSeq(), stream);
    Body value;
    value.Int(1000).Uint(1).Uint(100).Raw(ToBytes("short"));
    stream = Concat({stream, ArgsDefinition(kBytesId).bytes(), Stream().Message(value).bytes()});
    ASSERT_TRUE(peer.Send(stream));
    Reply reply;
    ASSERT_FALSE(peer.ReadReply(reply, true));
    EXPECT_NE(reply.header.Error, "");
    hosting::PingArgs ping;
    ASSERT_FALSE(peer.Call("Function.Ping", ping, reply));
    EXPECT_EQ(reply.header.Error, "");
    ExpectStillServing();
  }
}

void HostilePeers::HugeLengthsAndCounts() {
  constexpr std::uint64_t k2p63 = std::uint64_t{1} << 63;
  const Bytes header = InvokeHeader();
  auto raw_count = [](std::uint64_t count) { return Body().Uint(count).bytes(); };
  auto message = [](const Body& b) { return Stream().Message(b).bytes(); };
  struct Case {
    const char* name;
    Bytes stream;
    Expect want;
  };
  const std::vector<Case> cases = {
      {"message count 2^63-1 first", Concat({raw_count(k2p63 - 1), Bytes(64, 0)}), Expect::kClosed},
      {"message count 2^64-1 first", Concat({raw_count(~std::uint64_t{0}), Bytes(64, 0)}),
       Expect::kClosed},
      {"message count of nine bytes", Bytes{0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9}, Expect::kClosed},
      {"argument message count 2^63", Concat({header, raw_count(k2p63), Bytes(64, 0)}),
       Expect::kErrorReply},
      {"method name of 2^63-1 bytes",
       Concat({Stream()
                   .Struct(1000, "Request", {{"ServiceMethod", kStringId}, {"Seq", kUintId}})
                   .bytes(),
               message(Body().Int(1000).Uint(1).Uint(k2p63 - 1).Raw(ToBytes("Function.Ping")))}),
       Expect::kClosed},
      {"payload of 2^63 bytes",
       Concat({header, ArgsDefinition(kBytesId).bytes(),
               message(Body().Int(1000).Uint(1).Uint(k2p63).Raw(Bytes(16, 'x')))}),
       Expect::kErrorReply},
      {"definition with 2^63 fields",
       Concat({header, message(Body()
                                   .Int(-1000)
                                   .Uint(3)
                                   .Uint(1)
                                   .Uint(1)
                                   .Str("InvokeArgs")
                                   .Uint(1)
                                   .Int(1000)
                                   .Uint(0)
                                   .Uint(1)
                                   .Uint(k2p63)
                                   .Raw(Bytes(16, 1)))}),
       Expect::kErrorReply},
      {"unknown slice field of 2^63-1 elements",
       Concat({header, Stream().Slice(1001, kStringId).bytes(),
               ArgsDefinition(kBytesId, {{"Extra", 1001}}).bytes(),
               message(Body().Int(1000).Uint(3).Uint(k2p63 - 1).Str("a").Str("b"))}),
       Expect::kErrorReply},
      {"type id -2^63", Concat({header, message(Body().Uint(~std::uint64_t{0}).Raw(Bytes(8, 0)))}),
       Expect::kErrorReply},
      {"type id 2^63-1 for an ordinary record",
       Concat({header,
               Stream()
                   .Struct(std::numeric_limits<std::int64_t>::max(), "InvokeArgs",
                           {{"Payload", kBytesId}})
                   .bytes(),
               message(Body()
                           .Int(std::numeric_limits<std::int64_t>::max())
                           .Uint(1)
                           .Str(kOneRecord)
                           .Uint(0))}),
       Expect::kServed},
      // A count at the size limit, of which only a little arrives: the
      // buffer grows with what arrives, not with what was announced.
      {"64 MiB announced, 1 MiB sent",
       Concat({header, raw_count(std::uint64_t{64} << 20), Bytes(std::size_t{1} << 20, 0)}),
       Expect::kErrorReply},
      {"message of 64 MiB + 1", Concat({header, raw_count((std::uint64_t{64} << 20) + 1)}),
       Expect::kErrorReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttackWith(port(), c.stream, c.want);
    ExpectStillServing();
  }
}

void HostilePeers::HostileTypeDefinitions() {
  const Bytes header = InvokeHeader();
  const Bytes value = Stream().Message(ArgsValue()).bytes();
  struct Case {
    const char* name;
    Bytes definitions;
  };
  Body twice;
  twice.Raw(Stream::StructBody(1001, "A", {}).bytes())
      .Raw(Stream::StructBody(1001, "A", {}).bytes());
  const std::vector<Case> cases = {
      {"record that contains itself", ArgsDefinition(kBytesId, {{"Self", 1000}}).bytes()},
      {"record whose field type is itself a payload", ArgsDefinition(1000).bytes()},
      {"record and slice that contain each other",
       Concat({Stream().Slice(1001, 1000).bytes(),
               ArgsDefinition(kBytesId, {{"Loop", 1001}}).bytes()})},
      {"slice of itself", Concat({Stream().Slice(1001, 1001).bytes(),
                                  ArgsDefinition(kBytesId, {{"Loop", 1001}}).bytes()})},
      {"three records in a cycle", Concat({Stream().Struct(1001, "B", {{"C", 1002}}).bytes(),
                                           Stream().Struct(1002, "C", {{"A", 1000}}).bytes(),
                                           ArgsDefinition(kBytesId, {{"B", 1001}}).bytes()})},
      {"field of an undefined id", ArgsDefinition(kBytesId, {{"Ghost", 4000}}).bytes()},
      {"payload of an undefined id", ArgsDefinition(4000).bytes()},
      {"field of a type description id", ArgsDefinition(kBytesId, {{"Meta", 16}}).bytes()},
      {"field of interface type", ArgsDefinition(kBytesId, {{"Any", 8}}).bytes()},
      {"type defined twice", Concat({Stream().Message(twice).bytes(), ArgsDefinition(5).bytes()})},
      {"predefined id redefined",
       Concat({Stream().Struct(6, "string", {}).bytes(), ArgsDefinition(kBytesId).bytes()})},
      {"no definition at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttackWith(port(), Concat({header, c.definitions, value}), Expect::kErrorReply);
    ExpectStillServing();
  }

  // The stream stays in step after a rejected definition: the connection
  // serves the next call.
  {
    SCOPED_TRACE("next call after a record that contains itself");
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    Bytes stream;
    peer.writer().Header("Function.Invoke", peer.NextSeq(), stream);
    stream = Concat({stream, ArgsDefinition(kBytesId, {{"Self", 1000}}).bytes(), value});
    ASSERT_TRUE(peer.Send(stream));
    Reply reply;
    ASSERT_FALSE(peer.ReadReply(reply, true));
    EXPECT_NE(reply.header.Error, "");
    ASSERT_FALSE(peer.Call("Function.Invoke", InvokeArgsFor(kOneRecord), reply));
    EXPECT_EQ(Text(reply.invoke.Payload), "null");
    ExpectStillServing();
  }
}

// Sends up to a million type definitions after `prefix`, 64 KiB at a time,
// and stops as soon as the server closes the connection. Returns how many
// were sent.
long SendMillionDefinitions(Peer& peer, const Bytes& prefix) {
  constexpr long kDefinitions = 1000000;
  if (!peer.Send(prefix)) return 0;
  long sent = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (sent < kDefinitions && Clock::now() < until) {
    Stream chunk;
    for (; sent < kDefinitions && chunk.bytes().size() < (64 << 10); ++sent) {
      chunk.Struct(2000 + sent, "T", {});
    }
    pollfd p{peer.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;  // the server answered or closed
    if (!peer.Send(chunk.bytes())) break;
  }
  return sent;
}

void HostilePeers::AMillionTypeDefinitions() {
  struct Case {
    const char* name;
    Bytes prefix;
    Expect want;
  };
  const Case cases[] = {
      {"before the first header", {}, Expect::kClosed},
      {"before the argument record", InvokeHeader(), Expect::kErrorReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    const long sent = SendMillionDefinitions(peer, c.prefix);
    std::printf("[ figures  ] a million type definitions %s: stopped after %ld\n", c.name, sent);
    EXPECT_LT(sent, 1000000) << "the server read a million type definitions";
    peer.EndSending();
    ExpectOutcome(Drain(peer, true), c.want);
    ExpectStillServing();
  }

  // One definition with so many fields that the definitions' total size
  // limit is passed at once.
  {
    SCOPED_TRACE("one record of 100000 fields");
    std::vector<Field> fields;
    for (int i = 0; i < 100000; ++i)
      fields.push_back({"F" + std::to_string(i), kStringId});
    AttackWith(port(),
               Concat({InvokeHeader(), Stream().Struct(1000, "InvokeArgs", fields).bytes()}),
               Expect::kErrorReply);
    ExpectStillServing();
  }
}

void HostilePeers::DeeplyNestedWireTypes() {
  const Bytes header = InvokeHeader();
  const Bytes value = Stream().Message(ArgsValue()).bytes();
  // A chain of `depth` slices (ids 1001...) around `leaf`.
  auto slice_chain = [](int depth, std::int64_t leaf) {
    Stream s;
    for (int i = 0; i < depth; ++i)
      s.Slice(1001 + i, i + 1 == depth ? leaf : 1002 + i);
    return s.bytes();
  };
  // A chain of `depth` records, each holding the next.
  auto record_chain = [](int depth) {
    Stream s;
    for (int i = 0; i < depth; ++i) {
      std::vector<Field> fields;
      if (i + 1 < depth) fields.push_back({"Next", 1002 + i});
      s.Struct(1001 + i, "N", fields);
    }
    return s.bytes();
  };
  struct Case {
    const char* name;
    Bytes definitions;
  };
  const std::vector<Case> cases = {
      {"payload of 100 nested slices",
       Concat({slice_chain(100, kBytesId), ArgsDefinition(1001).bytes()})},
      {"unknown field of 1000 nested slices",
       Concat({slice_chain(1000, kStringId), ArgsDefinition(kBytesId, {{"Deep", 1001}}).bytes()})},
      {"unknown field of 1000 nested records",
       Concat({record_chain(1000), ArgsDefinition(kBytesId, {{"Deep", 1001}}).bytes()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttackWith(port(), Concat({header, c.definitions, value}), Expect::kErrorReply);
    ExpectStillServing();
  }

  // Sixty levels of records that each hold the next level twice: within the
  // depth limit, and checked once per type rather than once per path (2^60).
  {
    SCOPED_TRACE("sixty levels, each twice");
    Stream s;
    for (int i = 0; i < 60; ++i) {
      std::vector<Field> fields;
      if (i + 1 < 60) fields = {{"L", 1002 + i}, {"R", 1002 + i}};
      s.Struct(1001 + i, "Level", fields);
    }
    Body v;
    v.Int(1000).Uint(1).Str(kOneRecord).Uint(1).Uint(0).Uint(0);  // Payload, Tree{}, end
    AttackWith(
        port(),
        Concat(
            {header, s.bytes(),
             Stream().Struct(1000, "InvokeArgs", {{"Payload", kBytesId}, {"Tree", 1001}}).bytes(),
             Stream().Message(v).bytes()}),
        Expect::kServed);
    ExpectStillServing();
  }
}

void HostilePeers::FloodOfUnknownMethods() {
  constexpr int kCalls = 3000;
  struct Unknown {
    const char* method;
    const char* error;
  };
  const Unknown unknown[] = {
      {"Function.Nope", "rpc: can't find method Function.Nope"},
      {"Function.Stop", "rpc: can't find method Function.Stop"},
      {"Other.Invoke", "rpc: can't find service Other.Invoke"},
      {"Function", "rpc: service/method request ill-formed: Function"},
      {"", "rpc: service/method request ill-formed: "},
  };
  Peer peer;
  ASSERT_TRUE(peer.Connect(port()));
  Bytes stream;
  for (int i = 0; i < kCalls; ++i) {
    peer.writer().Call(unknown[i % 5].method, static_cast<std::uint64_t>(i), hosting::PingArgs{},
                       stream);
  }
  // Written by another thread while this one reads the replies, so that
  // neither side's buffers fill up with nobody reading.
  std::atomic<bool> written{false};
  std::thread writer([&] { written = peer.Send(stream); });
  int matched = 0;
  for (int i = 0; i < kCalls; ++i) {
    Reply reply;
    gob::Status err = peer.ReadReply(reply, false);
    if (err) {
      ADD_FAILURE() << "reply " << i << ": " << err->text;
      break;
    }
    const Unknown& u = unknown[i % 5];
    if (reply.header.Seq == static_cast<std::uint64_t>(i) && reply.header.Error == u.error &&
        reply.header.ServiceMethod == u.method) {
      ++matched;
    } else {
      ADD_FAILURE() << "reply " << i << ": seq " << reply.header.Seq << " error "
                    << reply.header.Error;
      break;
    }
  }
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(matched, kCalls);
  std::printf("[ figures  ] %d unknown methods answered on one connection\n", matched);
  // The connection is still usable.
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(kCalls); ++i)
    (void)peer.NextSeq();
  Reply reply;
  ASSERT_FALSE(peer.Call("Function.Invoke", InvokeArgsFor(kOneRecord), reply));
  EXPECT_EQ(reply.header.Error, "");
  EXPECT_EQ(Text(reply.invoke.Payload), "null");
  ExpectStillServing();
}

void HostilePeers::SilentHalfHeaders() {
  constexpr int kSilent = 32;
  const InvokeStream full = WellFormedInvoke(kOneRecord);
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < kSilent; ++i) {
    auto peer = std::make_unique<Peer>();
    ASSERT_TRUE(peer->Connect(port()));
    // Half a header, or a whole header and part of the arguments, or a
    // large message announced and barely begun.
    Bytes part;
    if (i % 4 == 3) {
      part = Concat({InvokeHeader(), Body().Uint(std::uint64_t{1} << 20).bytes(), Bytes(100, 0)});
    } else {
      const std::size_t cut = i % 2 == 0 ? full.args_at / 2 : full.args_at + 3;
      part.assign(full.bytes.begin(), full.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    ASSERT_TRUE(peer->Send(part));
    silent.push_back(std::move(peer));
  }
  // While they stay silent, the well-behaved caller and new connections are
  // served.
  EXPECT_TRUE(caller_->WaitServed(50)) << caller_->first_failure();
  for (int i = 0; i < 4; ++i) {
    Peer fresh;
    ASSERT_TRUE(fresh.Connect(port()));
    Reply reply;
    ASSERT_FALSE(fresh.Call("Function.Invoke", InvokeArgsFor(kOneRecord), reply));
    EXPECT_EQ(Text(reply.invoke.Payload), "null");
  }
  const ProcessFigures during = function_->Figures();
  std::printf("[ figures  ] %d silent connections held: threads %d, fds %d\n", kSilent,
              during.threads, during.fds);
  // Those that finally end their stream are closed by the server; the others
  // go away.
  for (int i = 0; i < kSilent; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      silent[i]->Close(/*reset=*/i % 4 == 0);
      continue;
    }
    silent[i]->EndSending();
    const Outcome o = Drain(*silent[i], true);
    EXPECT_TRUE(o.closed) << o.last_error;
    EXPECT_EQ(o.good_replies, 0);
  }
  ExpectStillServing();
}

void HostilePeers::ClosedMidReply() {
  // A batch large enough that dumping it takes a while: the connection is
  // gone by the time the reply is written.
  std::string batch = R"({"Records":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) batch += ',';
    batch += R"({"eventID":"shard-0:)" + std::to_string(i) +
             R"(","kinesis":{"data":"SGVsbG8gd29ybGQ=","partitionKey":"pk"}})";
  }
  batch += "]}";
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    Bytes stream;
    peer.writer().Call("Function.Invoke", 0, InvokeArgsFor(batch), stream);
    ASSERT_TRUE(peer.Send(stream));
    peer.Close(/*reset=*/i % 2 == 1);
  }
  // Many call-level error replies, never read.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    Bytes stream;
    for (int k = 0; k < 2000; ++k)
      peer.writer().Call("Function.Nope", static_cast<std::uint64_t>(k), hosting::PingArgs{},
                         stream);
    (void)peer.Send(stream);
    peer.Close(/*reset=*/i % 2 == 1);
  }
  ExpectStillServing();
  EXPECT_TRUE(caller_->WaitServed(20)) << caller_->first_failure();
}

void HostilePeers::MonstrousPayloads() {
  constexpr std::size_t kMillion = 1000000;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string long_text(kMiB, 'k');
  struct Case {
    const char* name;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"a million nested arrays", std::string(kMillion, '[') + std::string(kMillion, ']')},
      {"a million nested arrays as the records",
       R"({"Records":)" + std::string(kMillion, '[') + std::string(kMillion, ']') + "}"},
      {"a million nested objects",
       [] {
         std::string s;
         for (std::size_t i = 0; i < kMillion; ++i)
           s += R"({"a":)";
         s += "1";
         s += std::string(kMillion, '}');
         return s;
       }()},
      {"a megabyte-long key", R"({")" + long_text + R"(":1,"Records":[]})"},
      {"a megabyte-long key in a record",
       R"({"Records":[{")" + long_text + R"(":"v","eventID":"e"}]})"},
      {"a megabyte-long event id", R"({"Records":[{"eventID":")" + long_text + R"("}]})"},
      {"a megabyte-long unknown string", R"({"Records":[],"x":")" + long_text + R"("})"},
      {"a megabyte of escapes", R"({"Records":[{"eventID":")" +
                                    [] {
                                      std::string s;
                                      for (int i = 0; i < 170000; ++i)
                                        s += "\\u00e9";
                                      return s;
                                    }() +
                                    R"("}]})"},
      {"6 MB of one string", "\"" + std::string(6 * kMillion, 's') + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PayloadVerdict want = VerdictFor(c.payload);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port()));
    Reply reply;
    ASSERT_FALSE(peer.Call("Function.Invoke", InvokeArgsFor(c.payload), reply));
    EXPECT_EQ(reply.header.Error, "");
    if (want.ok) {
      EXPECT_FALSE(reply.invoke.Error.has_value());
      EXPECT_EQ(Text(reply.invoke.Payload), "null");
    } else {
      ASSERT_TRUE(reply.invoke.Error.has_value());
      EXPECT_EQ(reply.invoke.Error->Message.substr(0, 200), want.message.substr(0, 200));
      EXPECT_EQ(reply.invoke.Error->Type, want.type);
      EXPECT_FALSE(reply.invoke.Error->ShouldExit);
      EXPECT_FALSE(reply.invoke.Error->StackTrace.has_value());
    }
    ExpectStillServing();
  }
  // The string that is the whole payload is a type mismatch.
  EXPECT_EQ(VerdictFor("\"s\"").type, "UnmarshalTypeError");
}

TEST_F(HostilePeers, TruncatedMessagesEndTheConnectionOrGetAnErrorReply) {
  TruncatedMessages();
}

TEST_F(HostilePeers, LengthsAndCountsNearTwoToTheSixtyThreeAreRefused) {
  HugeLengthsAndCounts();
}

TEST_F(HostilePeers, SelfReferentialAndUndefinedTypesGetAnErrorReply) {
  HostileTypeDefinitions();
}

TEST_F(HostilePeers, AMillionTypeDefinitionsAreCutOffEarly) {
  AMillionTypeDefinitions();
}

TEST_F(HostilePeers, DeeplyNestedWireTypesGetAnErrorReply) {
  DeeplyNestedWireTypes();
}

TEST_F(HostilePeers, FloodOfUnknownMethodsIsAnsweredAndTheConnectionStaysUsable) {
  FloodOfUnknownMethods();
}

TEST_F(HostilePeers, SilentHalfHeadersDoNotStopOtherCallers) {
  SilentHalfHeaders();
}

TEST_F(HostilePeers, ConnectionsClosedMidReplyDoNotHurtTheServer) {
  ClosedMidReply();
}

TEST_F(HostilePeers, MonstrousPayloadsGetTheReadersVerdict) {
  MonstrousPayloads();
}

// Every attack in turn against one process: memory stays bounded over the
// whole run, not just over one attack.
TEST_F(HostilePeers, EveryAttackInTurnKeepsMemoryBounded) {
  TruncatedMessages();
  HugeLengthsAndCounts();
  HostileTypeDefinitions();
  AMillionTypeDefinitions();
  DeeplyNestedWireTypes();
  FloodOfUnknownMethods();
  SilentHalfHeaders();
  ClosedMidReply();
  MonstrousPayloads();
}

}  // namespace
}  // namespace attack
