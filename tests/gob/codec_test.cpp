// The gob codec against streams written by Go's own encoder, and round trips.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <gob/source.h>
#include <hosting/records.h>
#include <rpc/headers.h>

#include "gobtest/stream_builder.h"
#include "testsupport/files.h"

namespace gobtest {
namespace {

// The record that follows a call-level error: a struct with no name and no
// fields, as Go writes it.
struct Empty {};
REFLECT_RECORD(gobtest, Empty, (), ())
[[maybe_unused]] constexpr const char* gob_type_name(const Empty*) {
  return "";
}

Bytes Fixture(const char* name) {
  return ToBytes(testsupport::ReadFile(std::string(KD_GOB_TESTDATA) + "/" + name));
}

struct ClientCalls {
  rpc::CallHeader ping_header, invoke1_header, invoke2_header;
  hosting::PingArgs ping;
  hosting::InvokeArgs invoke1, invoke2;
};

void CheckClientCalls(const ClientCalls& c) {
  EXPECT_EQ(c.ping_header.ServiceMethod, "Function.Ping");
  EXPECT_EQ(c.ping_header.Seq, 0u);

  EXPECT_EQ(c.invoke1_header.ServiceMethod, "Function.Invoke");
  EXPECT_EQ(c.invoke1_header.Seq, 1u);
  const hosting::InvokeArgs& a = c.invoke1;
  EXPECT_EQ(Text(a.Payload), R"({"Records":[]})");
  EXPECT_EQ(a.RequestId, "req-1");
  EXPECT_EQ(a.XAmznTraceId, "Root=1-5e1b4151-5ac6c58f5b5daa6532e4f5b8");
  EXPECT_EQ(a.Deadline.Seconds, 1700000000);
  EXPECT_EQ(a.Deadline.Nanos, 1500000000);
  EXPECT_EQ(a.InvokedFunctionArn, "arn:aws:lambda:us-east-1:000000000000:function:demo");
  EXPECT_EQ(a.CognitoIdentityId, "");
  EXPECT_EQ(a.CognitoIdentityPoolId, "");
  EXPECT_EQ(Text(a.ClientContext), R"({"Client":{"app_title":"t"},"env":{"a":"b"}})");

  EXPECT_EQ(c.invoke2_header.ServiceMethod, "Function.Invoke");
  EXPECT_EQ(c.invoke2_header.Seq, 2u);
  const hosting::InvokeArgs& b = c.invoke2;
  EXPECT_EQ(Text(b.Payload), "null");
  EXPECT_EQ(b.RequestId, "req-2");
  EXPECT_EQ(b.XAmznTraceId, "");
  EXPECT_EQ(b.Deadline.Seconds, 100);
  EXPECT_EQ(b.Deadline.Nanos, -1);
  EXPECT_EQ(b.InvokedFunctionArn, "");
  EXPECT_TRUE(b.ClientContext.empty());
}

TEST(GobDecoder, ReadsGoClientStreamWhateverTheReadSizes) {
  const Bytes stream = Fixture("client-ping-invoke-invoke.bin");
  ASSERT_EQ(stream.size(), 562u);
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{92}}) {
    SCOPED_TRACE("read size " + std::to_string(chunk));
    gob::MemorySource source(stream, chunk);
    gob::Decoder dec(source);
    ClientCalls c;
    ASSERT_EQ(Err(dec.Decode(c.ping_header)), "");
    ASSERT_EQ(Err(dec.Decode(c.ping)), "");
    ASSERT_EQ(Err(dec.Decode(c.invoke1_header)), "");
    ASSERT_EQ(Err(dec.Decode(c.invoke1)), "");
    ASSERT_EQ(Err(dec.Decode(c.invoke2_header)), "");
    ASSERT_EQ(Err(dec.Decode(c.invoke2)), "");
    CheckClientCalls(c);
    rpc::CallHeader more;
    auto end = dec.Decode(more);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(gob::IsEof(end)) << end->text;
  }
}

TEST(GobDecoder, SkipDiscardsAValueAndKeepsTheStreamInStep) {
  const Bytes stream = Fixture("client-ping-invoke-invoke.bin");
  gob::MemorySource source(stream);
  gob::Decoder dec(source);
  rpc::CallHeader h;
  ASSERT_EQ(Err(dec.Decode(h)), "");
  ASSERT_EQ(Err(dec.Skip()), "");  // PingArgs
  ASSERT_EQ(Err(dec.Decode(h)), "");
  ASSERT_EQ(Err(dec.Skip()), "");  // the first InvokeArgs, with its definitions
  ASSERT_EQ(Err(dec.Decode(h)), "");
  EXPECT_EQ(h.Seq, 2u);
  hosting::InvokeArgs args;
  ASSERT_EQ(Err(dec.Decode(args)), "");
  EXPECT_EQ(args.RequestId, "req-2");
  EXPECT_EQ(args.Deadline.Nanos, -1);
}

// The five replies of the reference server stream.
struct Replies {
  rpc::ReplyHeader h[5];
  hosting::PingReply ping;
  hosting::InvokeReply ok, error, fault;
  Empty empty;
};

Replies ReferenceReplies() {
  Replies r;
  r.h[0] = {"Function.Ping", 0, ""};
  r.h[1] = {"Function.Invoke", 1, ""};
  r.ok.Payload = ToBytes("null");
  r.h[2] = {"Function.Invoke", 2, ""};
  r.error.Error = hosting::ReplyError{"unexpected end of JSON input", "SyntaxError", {}, false};
  r.h[3] = {"Function.Invoke", 3, ""};
  r.fault.Error =
      hosting::ReplyError{"boom", "string",
                          std::vector<hosting::ErrorFrame>{{"function/handler.cpp", 42, "handler"},
                                                           {"hosting/invoke.cpp", 7, "invoke"}},
                          true};
  r.h[4] = {"Function.Stop", 4, "rpc: can't find method Function.Stop"};
  return r;
}

// Go names the frames' vector type after its package ("[]*main.ErrorFrame");
// ours carries our qualifier. Rewrites that one definition of the fixture.
Bytes WithOurSliceName(Bytes go) {
  const std::string go_name = "[]*main.ErrorFrame";
  const std::string our_name = "[]*hosting.ErrorFrame";
  std::string s = Text(go);
  std::size_t at = s.find(go_name);
  EXPECT_NE(at, std::string::npos);
  // The message is short: one count byte, 0x21, at a fixed distance before
  // the name (count, type id (2), 02 01 01, name length).
  std::size_t count_at = at - 7;
  EXPECT_EQ(static_cast<std::uint8_t>(s[count_at]), 0x21);
  s[count_at] = static_cast<char>(0x21 + our_name.size() - go_name.size());
  s[at - 1] = static_cast<char>(our_name.size());
  s.replace(at, go_name.size(), our_name);
  return ToBytes(s);
}

TEST(GobEncoder, WritesTheReplyStreamByteForByteAsGoDoes) {
  Replies r = ReferenceReplies();
  gob::Encoder enc(69);  // the writer of the reference had used ids up to 68
  Bytes out;
  ASSERT_EQ(Err(enc.Encode(r.h[0], out)), "");
  ASSERT_EQ(Err(enc.Encode(r.ping, out)), "");
  ASSERT_EQ(Err(enc.Encode(r.h[1], out)), "");
  ASSERT_EQ(Err(enc.Encode(r.ok, out)), "");
  ASSERT_EQ(Err(enc.Encode(r.h[2], out)), "");
  ASSERT_EQ(Err(enc.Encode(r.error, out)), "");
  ASSERT_EQ(Err(enc.Encode(r.h[3], out)), "");
  ASSERT_EQ(Err(enc.Encode(r.fault, out)), "");
  ASSERT_EQ(Err(enc.Encode(r.h[4], out)), "");
  ASSERT_EQ(Err(enc.Encode(r.empty, out)), "");
  const Bytes expected = WithOurSliceName(Fixture("server-replies.bin"));
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], expected[i]) << "first difference at byte " << i;
  }
}

TEST(GobDecoder, ReadsGoServerStream) {
  const Bytes stream = Fixture("server-replies.bin");
  gob::MemorySource source(stream);
  gob::Decoder dec(source);
  Replies r;
  ASSERT_EQ(Err(dec.Decode(r.h[0])), "");
  ASSERT_EQ(Err(dec.Decode(r.ping)), "");
  ASSERT_EQ(Err(dec.Decode(r.h[1])), "");
  ASSERT_EQ(Err(dec.Decode(r.ok)), "");
  ASSERT_EQ(Err(dec.Decode(r.h[2])), "");
  ASSERT_EQ(Err(dec.Decode(r.error)), "");
  ASSERT_EQ(Err(dec.Decode(r.h[3])), "");
  ASSERT_EQ(Err(dec.Decode(r.fault)), "");
  ASSERT_EQ(Err(dec.Decode(r.h[4])), "");
  ASSERT_EQ(Err(dec.Decode(r.empty)), "");

  const Replies want = ReferenceReplies();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.h[i].ServiceMethod, want.h[i].ServiceMethod);
    EXPECT_EQ(r.h[i].Seq, want.h[i].Seq);
    EXPECT_EQ(r.h[i].Error, want.h[i].Error);
  }
  EXPECT_EQ(Text(r.ok.Payload), "null");
  EXPECT_FALSE(r.ok.Error.has_value());
  ASSERT_TRUE(r.error.Error.has_value());
  EXPECT_TRUE(r.error.Payload.empty());
  EXPECT_EQ(r.error.Error->Message, "unexpected end of JSON input");
  EXPECT_EQ(r.error.Error->Type, "SyntaxError");
  EXPECT_FALSE(r.error.Error->StackTrace.has_value());
  EXPECT_FALSE(r.error.Error->ShouldExit);
  ASSERT_TRUE(r.fault.Error.has_value());
  const hosting::ReplyError& f = *r.fault.Error;
  EXPECT_EQ(f.Message, "boom");
  EXPECT_EQ(f.Type, "string");
  EXPECT_TRUE(f.ShouldExit);
  ASSERT_TRUE(f.StackTrace.has_value());
  ASSERT_EQ(f.StackTrace->size(), 2u);
  EXPECT_EQ((*f.StackTrace)[0].Path, "function/handler.cpp");
  EXPECT_EQ((*f.StackTrace)[0].Line, 42);
  EXPECT_EQ((*f.StackTrace)[0].Label, "handler");
  EXPECT_EQ((*f.StackTrace)[1].Path, "hosting/invoke.cpp");
  EXPECT_EQ((*f.StackTrace)[1].Line, 7);
  EXPECT_EQ((*f.StackTrace)[1].Label, "invoke");
}

TEST(GobEncoder, DefinesEachTypeOncePerStream) {
  gob::Encoder enc;
  Bytes first, second;
  hosting::InvokeReply reply;
  reply.Payload = ToBytes("null");
  ASSERT_EQ(Err(enc.Encode(reply, first)), "");
  ASSERT_EQ(Err(enc.Encode(reply, second)), "");
  // The second value is the bare message: count, id 65, Payload, end.
  EXPECT_EQ(second, (Bytes{0x09, 0xff, 0x82, 0x01, 0x04, 'n', 'u', 'l', 'l', 0x00}));
  EXPECT_GT(first.size(), second.size());
}

TEST(GobEncoder, OmitsZeroMembersButAlwaysSendsRecordMembers) {
  gob::Encoder enc;
  Bytes out;
  ASSERT_EQ(Err(enc.Encode(hosting::InvokeArgs{}, out)), "");
  // Last message: id 65, delta 4 to Deadline, WireTime's end, InvokeArgs' end.
  const Bytes tail{0x05, 0xff, 0x82, 0x04, 0x00, 0x00};
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(tail.size()), out.end()), tail);
}

TEST(GobCodec, RoundTripsEveryMemberKind) {
  struct Case {
    const char* name;
    hosting::ReplyError value;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"absent frames", {"m", "t", std::nullopt, false}},
      {"frames with extreme lines",
       {"m", "",
        std::vector<hosting::ErrorFrame>{{"", std::numeric_limits<std::int32_t>::min(), ""},
                                         {"p", std::numeric_limits<std::int32_t>::max(), "l"},
                                         {}},
        true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gob::Encoder enc;
    Bytes out;
    ASSERT_EQ(Err(enc.Encode(c.value, out)), "");
    ASSERT_EQ(Err(enc.Encode(c.value, out)), "");
    gob::MemorySource source(out);
    gob::Decoder dec(source);
    for (int round = 0; round < 2; ++round) {
      hosting::ReplyError got;
      ASSERT_EQ(Err(dec.Decode(got)), "");
      EXPECT_EQ(got.Message, c.value.Message);
      EXPECT_EQ(got.Type, c.value.Type);
      EXPECT_EQ(got.ShouldExit, c.value.ShouldExit);
      // An empty vector is not sent, so it comes back absent.
      const bool sent = c.value.StackTrace.has_value() && !c.value.StackTrace->empty();
      ASSERT_EQ(got.StackTrace.has_value(), sent);
      if (!sent) continue;
      ASSERT_EQ(got.StackTrace->size(), c.value.StackTrace->size());
      for (std::size_t i = 0; i < got.StackTrace->size(); ++i) {
        EXPECT_EQ((*got.StackTrace)[i].Path, (*c.value.StackTrace)[i].Path);
        EXPECT_EQ((*got.StackTrace)[i].Line, (*c.value.StackTrace)[i].Line);
        EXPECT_EQ((*got.StackTrace)[i].Label, (*c.value.StackTrace)[i].Label);
      }
    }
  }
}

TEST(GobCodec, RoundTripsExtremeIntegersAndLargePayloads) {
  hosting::InvokeArgs args;
  args.Deadline = {std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max()};
  args.Payload.resize(3 << 20);
  for (std::size_t i = 0; i < args.Payload.size(); ++i) {
    args.Payload[i] = static_cast<std::uint8_t>(i * 131);
  }
  rpc::CallHeader header{"Function.Invoke", std::numeric_limits<std::uint64_t>::max()};
  gob::Encoder enc;
  Bytes out;
  ASSERT_EQ(Err(enc.Encode(header, out)), "");
  ASSERT_EQ(Err(enc.Encode(args, out)), "");
  gob::MemorySource source(out, 4096);
  gob::Decoder dec(source);
  rpc::CallHeader h;
  hosting::InvokeArgs got;
  ASSERT_EQ(Err(dec.Decode(h)), "");
  ASSERT_EQ(Err(dec.Decode(got)), "");
  EXPECT_EQ(h.Seq, header.Seq);
  EXPECT_EQ(got.Deadline.Seconds, args.Deadline.Seconds);
  EXPECT_EQ(got.Deadline.Nanos, args.Deadline.Nanos);
  EXPECT_TRUE(got.Payload == args.Payload);
}

// A peer with other record shapes: fields in another order, unknown fields of
// every wire kind, ids defined after they are referred to.
TEST(GobDecoder, MatchesFieldsByNameAndSkipsUnknownOnes) {
  Stream s;
  s.Struct(300, "Args",
           {{"Extra1", 302},  // map[string][]int
            {"RequestId", 6},
            {"Extra2", 303},  // [2]Inner
            {"Deadline", 301},
            {"Extra3", 4},    // float
            {"Extra4", 7},    // complex
            {"Extra5", 305},  // opaque
            {"Payload", 5},
            {"Extra6", 304}});  // Inner
  s.Struct(301, "Time", {{"Nanos", 2}, {"Unused", 6}, {"Seconds", 2}});
  s.Map(302, 6, 306);
  s.Array(303, 304, 2);
  s.Struct(304, "Inner", {{"A", 3}, {"B", 306}});
  s.Opaque(305);
  s.Slice(306, 2);
  Body v;
  v.Int(300);
  v.Uint(1).Uint(2).Str("k").Uint(2).Int(-5).Int(5).Str("").Uint(0);         // Extra1
  v.Uint(1).Str("req-9");                                                    // RequestId
  v.Uint(1).Uint(2).Uint(1).Uint(7).Uint(0).Uint(2).Uint(1).Int(3).Uint(0);  // Extra2
  v.Uint(1).Uint(1).Int(-7).Uint(1).Str("skip").Uint(1).Int(42).Uint(0);     // Deadline
  v.Uint(1).Uint(0x3140);             // Extra3: 17.0, written as FE 31 40
  v.Uint(1).Uint(1).Uint(2);          // Extra4
  v.Uint(1).Str("opaque bytes");      // Extra5
  v.Uint(1).Str("{}");                // Payload
  v.Uint(1).Uint(1).Uint(9).Uint(0);  // Extra6
  v.Uint(0);
  s.Message(v);

  gob::MemorySource source(s.bytes());
  gob::Decoder dec(source);
  hosting::InvokeArgs args;
  args.InvokedFunctionArn = "left alone";
  ASSERT_EQ(Err(dec.Decode(args)), "");
  EXPECT_EQ(args.RequestId, "req-9");
  EXPECT_EQ(args.Deadline.Seconds, 42);
  EXPECT_EQ(args.Deadline.Nanos, -7);
  EXPECT_EQ(Text(args.Payload), "{}");
  EXPECT_EQ(args.InvokedFunctionArn, "left alone");
}

// The bodies of the messages of `stream`, framed by their byte counts as a
// caller of ReadMessages frames them.
std::vector<Bytes> SplitMessages(const Bytes& stream) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::uint8_t first = stream[at];
    std::size_t prefix = first < 0x80 ? 1 : 257 - std::size_t{first};
    std::uint64_t count = first < 0x80 ? first : 0;
    for (std::size_t i = 1; i < prefix; ++i)
      count = count << 8 | stream.at(at + i);
    at += prefix;
    out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
  }
  return out;
}

// Reads the values of `messages` one message at a time, as the RPC server
// does: a value that needs the messages after it is read again once they
// have come, into a fresh record. Returns each value's RequestId, or the
// error that stopped the reading, and how many readings ran out of messages.
struct FramedReading {
  std::vector<std::string> request_ids;
  std::string error;
  int starved = 0;
};
FramedReading ReadFramed(const std::vector<Bytes>& messages) {
  FramedReading r;
  gob::Decoder dec;
  std::vector<std::span<const std::uint8_t>> held;
  for (const Bytes& m : messages) {
    held.emplace_back(m);
    hosting::InvokeArgs args;
    gob::Decoder::Progress progress;
    if (auto err = dec.ReadMessages(held, &gob::TypeOf<hosting::InvokeArgs>(), &args, progress)) {
      r.error = err->text;
      return r;
    }
    if (progress.used == 0) {
      ++r.starved;
      continue;
    }
    EXPECT_EQ(progress.used, held.size());
    held.clear();
    if (progress.value) r.request_ids.push_back(args.RequestId);
  }
  if (!held.empty()) r.error = "the stream ended inside a value";
  return r;
}

// A Go client whose argument record has a field of interface type that ours
// lacks: nil, an int, and twice a registered record, the first time with the
// definitions of its types, which Go's encoder sends in messages of their
// own in the middle of the value. The fixture was written by Go 1.19's
// encoder: Args{Payload []byte; RequestId string; Extra interface{}; After
// string} with RequestId "r1" to "r4", Extra nil, 7, Inner{A: 3, B: ["x"]}
// and Inner{A: 4}, after gob.Register(Inner{}).
TEST(GobDecoder, SkipsUnknownInterfaceFieldsWhereverTheirTypesAreDefined) {
  const Bytes stream = Fixture("interface-fields.bin");
  ASSERT_EQ(stream.size(), 226u);
  const std::vector<std::string> want = {"r1", "r2", "r3", "r4"};
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE("read size " + std::to_string(chunk));
    gob::MemorySource source(stream, chunk);
    gob::Decoder dec(source);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < want.size(); ++i) {
      hosting::InvokeArgs args;
      ASSERT_EQ(Err(dec.Decode(args)), "") << "value " << i;
      EXPECT_EQ(Text(args.Payload), "p");
      got.push_back(args.RequestId);
    }
    EXPECT_EQ(got, want);
    hosting::InvokeArgs more;
    EXPECT_TRUE(gob::IsEof(dec.Decode(more)));
  }
  {
    SCOPED_TRACE("whole messages");
    const FramedReading r = ReadFramed(SplitMessages(stream));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.request_ids, want);
    EXPECT_EQ(r.starved, 2) << "the third value goes on in two more messages";
  }
  {
    SCOPED_TRACE("skipped");
    gob::MemorySource source(stream);
    gob::Decoder dec(source);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Err(dec.Skip()), "") << "value " << i;
    hosting::InvokeArgs last;
    ASSERT_EQ(Err(dec.Decode(last)), "");
    EXPECT_EQ(last.RequestId, "r4");
  }
}

// Hand-made interface values in an unknown field, read from a stream and
// from whole messages: each is skipped and the record around it decoded, or
// the stream is refused where Go's decoder refuses it too.
TEST(GobDecoder, InterfaceValuesInUnknownFieldsAreSkippedOrRefused) {
  // Args{Payload []byte; Any interface; RequestId string}, id 70.
  auto args_type = [] {
    Stream s;
    s.Struct(70, "Args", {{"Payload", 5}, {"Any", 8}, {"RequestId", 6}});
    return s;
  };
  // The value of Args with `any` as its Any field and RequestId "id".
  auto value = [](const Body& any) {
    Body v;
    v.Int(70).Uint(1).Str("p").Uint(1).Raw(any.bytes()).Uint(1).Str("id").Uint(0);
    return v;
  };
  struct Case {
    const char* name;
    Bytes stream;
    std::string want_error;  // "" when the value decodes
  };
  std::vector<Case> cases;
  cases.push_back({"nil", args_type().Message(value(Body().Str(""))).bytes(), ""});
  cases.push_back(
      {"a string, with its delimited value",
       args_type().Message(value(Body().Str("string").Int(6).Uint(3).Str("ab"))).bytes(), ""});
  {
    // The concrete record's definition inside the value's message, then
    // its id in the next one, as Go writes a type's first use.
    Body first;
    first.Int(70).Uint(1).Str("p").Uint(1).Str("main.T").Raw(
        Stream::StructBody(71, "T", {{"N", 2}}).bytes());
    Body second;
    second.Int(71).Uint(3).Uint(1).Int(5).Uint(0).Uint(1).Str("id").Uint(0);
    cases.push_back(
        {"a record defined on the way", args_type().Message(first).Message(second).bytes(), ""});
  }
  {
    Body first;
    first.Int(70).Uint(1).Str("p").Uint(1).Str("main.T");
    cases.push_back(
        {"the stream ends inside the value", args_type().Message(first).bytes(), "unexpected EOF"});
  }
  cases.push_back({"a delimited value longer than its message",
                   args_type().Message(value(Body().Str("int").Int(2).Uint(9).Uint(4))).bytes(),
                   "truncated or malformed"});
  {
    Body first;
    first.Int(70).Uint(1).Str("p").Uint(1).Str("main.T").Raw(
        Stream::StructBody(6, "string", {}).bytes());
    cases.push_back(
        {"a predefined id redefined on the way", args_type().Message(first).bytes(), "predefined"});
  }
  {
    // Found by fuzzing whole messages against the stream: a definition that
    // comes again when the value is read again counts once, so that the
    // same type defined twice inside the value is still refused.
    Stream s;
    s.Struct(70, "Args", {{"Payload", 5}, {"Any", 8}, {"RequestId", 6}, {"More", 8}});
    Body first;
    first.Int(70).Uint(1).Str("p").Uint(1).Str("main.T").Raw(
        Stream::StructBody(71, "T", {{"N", 2}}).bytes());
    Body second;
    second.Int(71).Uint(3).Uint(1).Int(5).Uint(0).Uint(1).Str("id").Uint(1).Str("main.T").Raw(
        Stream::StructBody(71, "T", {{"N", 2}}).bytes());
    cases.push_back({"a type defined twice inside one value",
                     s.Message(first).Message(second).bytes(), "defined twice"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gob::MemorySource source(c.stream, 3);
    gob::Decoder dec(source);
    hosting::InvokeArgs args;
    const std::string err = Err(dec.Decode(args));
    if (c.want_error.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(Text(args.Payload), "p");
      EXPECT_EQ(args.RequestId, "id");
    } else {
      EXPECT_NE(err.find(c.want_error), std::string::npos) << err;
    }
    // Whole messages tell the same story, apart from an end of stream,
    // which the framing caller sees for itself.
    const FramedReading r = ReadFramed(SplitMessages(c.stream));
    if (c.want_error.empty()) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.request_ids, std::vector<std::string>{"id"});
    } else if (c.want_error != "unexpected EOF") {
      EXPECT_NE(r.error.find(c.want_error), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.error, "the stream ended inside a value");
    }
  }
}

// Whole messages, handed over one at a time, read exactly as the stream.
TEST(GobDecoder, ReadsWholeMessagesAsItReadsTheStream) {
  const std::vector<Bytes> messages = SplitMessages(Fixture("client-ping-invoke-invoke.bin"));
  gob::Decoder dec;
  ClientCalls c;
  std::size_t next = 0;
  auto read = [&](const gob::TypeDesc& type, void* value) {
    for (; next < messages.size(); ++next) {
      const std::span<const std::uint8_t> m(messages[next]);
      gob::Decoder::Progress progress;
      EXPECT_EQ(Err(dec.ReadMessages({&m, 1}, &type, value, progress)), "");
      EXPECT_EQ(progress.used, 1u);
      if (progress.value) {
        ++next;
        return;
      }
    }
    ADD_FAILURE() << "no value left";
  };
  read(gob::TypeOf<rpc::CallHeader>(), &c.ping_header);
  read(gob::TypeOf<hosting::PingArgs>(), &c.ping);
  read(gob::TypeOf<rpc::CallHeader>(), &c.invoke1_header);
  read(gob::TypeOf<hosting::InvokeArgs>(), &c.invoke1);
  read(gob::TypeOf<rpc::CallHeader>(), &c.invoke2_header);
  read(gob::TypeOf<hosting::InvokeArgs>(), &c.invoke2);
  CheckClientCalls(c);
  EXPECT_EQ(next, messages.size());
  // An empty message is refused, and the next one is read as usual.
  gob::Decoder::Progress progress;
  const std::span<const std::uint8_t> empty;
  EXPECT_EQ(Err(dec.ReadMessages({&empty, 1}, nullptr, nullptr, progress)), "gob: empty message");
  EXPECT_EQ(progress.used, 1u);
}

TEST(GobDecoder, ReportsMismatchedFieldTypes) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"int into bytes", {{"Payload", 2}}, "InvokeArgs.Payload"},
      {"string into record", {{"Deadline", 6}}, "InvokeArgs.Deadline"},
      {"uint into int", {{"Deadline", 301}}, "WireTime.Seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.Struct(300, "Args", c.fields);
    s.Struct(301, "Time", {{"Seconds", 3}});
    s.Message(Body().Int(300).Uint(0));
    gob::MemorySource source(s.bytes());
    gob::Decoder dec(source);
    hosting::InvokeArgs args;
    auto err = dec.Decode(args);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->text.find(c.want), std::string::npos) << err->text;
  }
}

}  // namespace
}  // namespace gobtest
