// The decoder on malformed and hostile streams: every case is an error value.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gob/decoder.h>
#include <gob/source.h>
#include <hosting/records.h>
#include <rpc/headers.h>

#include "gobtest/stream_builder.h"
#include "testsupport/files.h"

namespace gobtest {
namespace {

// Decodes `stream` as an InvokeArgs; returns the error text ("" on success).
std::string DecodeArgs(const Bytes& stream, gob::Limits limits = {}) {
  gob::MemorySource source(stream);
  // Each call builds a fresh decoder over its own source, so type definitions from one stream
  // never reach another.
  gob::Decoder dec(source, limits);
  hosting::InvokeArgs args;
  auto err = dec.Decode(args);
  return err ? err->text : "";
}

Bytes ValidArgsStream() {
  Stream s;
  // Struct 70 names type 71 before 71 is defined, so the decoder must resolve a field's type only
  // once the value arrives. Line is declared but never sent.
  s.Struct(70, "Args", {{"Payload", 5}, {"Deadline", 71}, {"Line", 2}});
  s.Struct(71, "Time", {{"Seconds", 2}});
  Body v;
  // Gob field deltas: 1 reaches Payload, then 1 reaches Deadline, then 1 reaches Seconds inside
  // Time. Int(5) is sent as the zigzag value 10. Each Uint(0) closes one struct, first Time and
  // then Args.
  v.Int(70).Uint(1).Str("payload").Uint(1).Uint(1).Int(5).Uint(0).Uint(0);
  s.Message(v);
  return s.bytes();
}

TEST(GobHostile, ValidBaseStreamDecodes) {
  EXPECT_EQ(DecodeArgs(ValidArgsStream()), "");
}

TEST(GobHostile, EveryTruncationIsAnError) {
  const Bytes full = ToBytes(
      testsupport::ReadFile(std::string(KD_GOB_TESTDATA) + "/client-ping-invoke-invoke.bin"));
  // Each cut keeps bytes [0, cut), so every prefix, from the empty stream up to the stream missing
  // its last byte, lacks something.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    gob::MemorySource source(part);
    gob::Decoder dec(source);
    rpc::CallHeader h1, h2, h3;
    hosting::PingArgs p;
    hosting::InvokeArgs a1, a2;
    // Decoding follows the recorded order of header, ping arguments, header, invoke arguments,
    // header, invoke arguments. The chain stops at the first error, so the assertion needs some
    // step to fail.
    gob::Status st = dec.Decode(h1);
    if (!st) st = dec.Decode(p);
    if (!st) st = dec.Decode(h2);
    if (!st) st = dec.Decode(a1);
    if (!st) st = dec.Decode(h3);
    if (!st) st = dec.Decode(a2);
    ASSERT_TRUE(st.has_value());
  }
}

TEST(GobHostile, TruncatedMessageBodiesAreErrors) {
  // The message count says less than the values need.
  const Bytes full = ValidArgsStream();
  Stream s;
  s.Struct(70, "Args", {{"Payload", 5}});
  // The message's byte count covers only what Body wrote, so reading a 20-byte string runs past
  // the end of the message.
  s.Message(Body().Int(70).Uint(1).Uint(20).Str("short"));  // claims 20 bytes, has 6
  EXPECT_NE(DecodeArgs(s.bytes()), "");
}

TEST(GobHostile, HugeLengthsAreRejectedBeforeAllocating) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  Stream big_count;
  // The first byte 0xf8 (256 − 8) says eight big-endian bytes follow. That makes this value the
  // message byte count, and no body ever follows it.
  big_count.Raw({0xf8, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0});  // 2^63 - 16
  Stream big_string;
  big_string.Struct(70, "Args", {{"Payload", 5}});
  big_string.Message(Body().Int(70).Uint(1).Uint(0x7ffffffffffffff0ull).Uint(0));
  Stream big_slice;
  big_slice.Struct(70, "Args", {{"StackTrace", 71}});
  big_slice.Slice(71, 72);
  big_slice.Struct(72, "Frame", {{"Line", 2}});
  big_slice.Message(Body().Int(70).Uint(1).Uint(0x7ffffffffffffff0ull).Uint(0));
  Stream big_fields;
  // The definition opens the struct kind (delta 3), then CommonType (1), skips Name to Id (2),
  // sets Id 70 and closes CommonType. Delta 1 then reaches the field list, whose count is the huge
  // value.
  big_fields.Message(
      Body().Int(-70).Uint(3).Uint(1).Uint(2).Int(70).Uint(0).Uint(1).Uint(0x7ffffffffffffff0ull));
  Stream big_skip;
  big_skip.Struct(70, "Args", {{"Unknown", 71}});
  // The field's type is a map of string to string, unknown to InvokeArgs. The decoder must skip
  // the value, and the value claims an enormous entry count.
  big_skip.Map(71, 6, 6);
  big_skip.Message(Body().Int(70).Uint(1).Uint(0x7ffffffffffffff0ull).Uint(0));
  Stream bad_uint;
  // A uint64 needs at most eight bytes, so a count of 128 cannot be a valid integer.
  bad_uint.Raw({0x80, 0x01});  // a count byte saying 128 bytes follow
  const std::vector<Case> cases = {
      {"message count", big_count.bytes()},    {"string length", big_string.bytes()},
      {"slice count", big_slice.bytes()},      {"field count", big_fields.bytes()},
      {"skipped map count", big_skip.bytes()}, {"malformed integer", bad_uint.bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(DecodeArgs(c.stream), "");
  }
  // Against ReplyError too, whose StackTrace is a vector of records.
  gob::MemorySource source(big_slice.bytes());
  gob::Decoder dec(source);
  hosting::ReplyError reply;
  // ReplyError is matched against the same stream by the field name StackTrace, so the huge slice
  // count reaches a field that does decode into a vector.
  EXPECT_TRUE(dec.Decode(reply).has_value());
}

TEST(GobHostile, BadTypeGraphsAreErrors) {
  struct Case {
    const char* name;
    Stream stream;
    const char* want;
  };
  std::vector<Case> cases;
  {
    Stream s;  // a struct whose field is the struct itself
    s.Struct(70, "Self", {{"Payload", 70}});
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"struct refers to itself", s, "refers to itself"});
  }
  {
    Stream s;  // a slice of itself, reached through an unknown field
    s.Struct(70, "Args", {{"Unknown", 71}});
    // The slice's element type is the slice itself.
    s.Slice(71, 71);
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"slice of itself", s, "refers to itself"});
  }
  {
    Stream s;  // a cycle of two types
    s.Struct(70, "Args", {{"Unknown", 71}});
    s.Struct(71, "A", {{"B", 72}});
    // Type 71 holds a slice of 71, so the cycle passes through two ids.
    s.Slice(72, 71);
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"cycle through two types", s, "refers to itself"});
  }
  {
    Stream s;
    s.Struct(70, "Args", {{"Payload", 99}});
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"field of an undefined type", s, "not defined"});
  }
  {
    Stream s;
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"value of an undefined type", s, "not defined"});
  }
  {
    Stream s;  // unknown interface fields are skipped; a known one cannot take one
    s.Struct(70, "Args", {{"Payload", 8}});
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"interface value for a known field", s, "interface cannot be decoded"});
  }
  {
    Stream s;
    s.Struct(70, "Args", {});
    // Both definitions use id 70, and no value message follows them.
    s.Struct(70, "Again", {});
    cases.push_back({"type defined twice", s, "defined twice"});
  }
  {
    Stream s;
    // Id 6 is kStringId, which is predefined.
    s.Struct(6, "String", {});
    cases.push_back({"predefined id redefined", s, "predefined"});
  }
  {
    Stream s;  // 200 nested slices
    s.Struct(70, "Args", {{"Unknown", 100}});
    for (int i = 0; i < 200; ++i)
      s.Slice(100 + i, i == 199 ? 2 : 101 + i);
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"deep nesting", s, "deeper"});
  }
  {
    Stream s;
    // The top-level value is a slice of int rather than a struct.
    s.Slice(70, 2);
    s.Message(Body().Int(70).Uint(0));
    cases.push_back({"value not a struct", s, "cannot be decoded"});
  }
  {
    Stream s;
    s.Struct(70, "Args", {{"RequestId", 6}});
    // The first delta, 2, counts from field −1 and reaches field 1, but the struct has only field
    // 0.
    s.Message(Body().Int(70).Uint(2).Str("x").Uint(0));  // field 1 of a 1-field struct
    cases.push_back({"field number out of range", s, "malformed"});
  }
  {
    Stream s;
    s.Struct(70, "Args", {{"Deadline", 71}});
    s.Struct(71, "Time", {{"Seconds", 2}});
    // The first Uint(0) closes Args. The second one is left unread inside the message.
    s.Message(Body().Int(70).Uint(0).Uint(0));
    cases.push_back({"extra bytes after a value", s, "extra bytes"});
  }
  {
    Stream s;
    // Delta 0 closes the definition at once, so it sets no kind.
    s.Message(Body().Int(-70).Uint(0));
    cases.push_back({"empty type definition", s, "malformed definition"});
  }
  {
    Stream s;
    // The struct kind is opened and closed. A further delta of 1 then opens another kind in the
    // same definition.
    s.Message(Body().Int(-70).Uint(3).Uint(1).Uint(2).Int(70).Uint(0).Uint(0).Uint(1));
    cases.push_back({"definition with two kinds", s, "malformed definition"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err = DecodeArgs(c.stream.bytes());
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
  }
}

TEST(GobHostile, OutOfRangeIntegersAreErrors) {
  Stream s;
  s.Struct(70, "Frame", {{"Line", 2}});
  // The value 2^40 is wider than the decoder accepts for ErrorFrame's Line.
  s.Message(Body().Int(70).Uint(1).Int(std::int64_t{1} << 40).Uint(0));
  gob::MemorySource source(s.bytes());
  gob::Decoder dec(source);
  hosting::ErrorFrame frame;
  auto err = dec.Decode(frame);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->text.find("out of range"), std::string::npos) << err->text;
}

TEST(GobHostile, TypeTableIsBounded) {
  Stream s;
  // There are 2000 empty, nameless struct definitions and no value message.
  for (int i = 0; i < 2000; ++i)
    s.Struct(100 + i, "", {});
  EXPECT_NE(DecodeArgs(s.bytes()).find("type definitions"), std::string::npos);

  Stream wide;  // few types, many fields
  // 100 types of 5000 fields each total 500,000 fields, which fall under the bound by their fields
  // rather than their count of types.
  std::vector<Field> fields(5000, Field{"F", 2});
  for (int i = 0; i < 100; ++i)
    wide.Struct(100 + i, "Wide", fields);
  EXPECT_NE(DecodeArgs(wide.bytes()), "");
}

TEST(GobHostile, OversizedMessagesAreRefused) {
  gob::Limits limits;
  // The first definition in ValidArgsStream is already well past 16 bytes, since the name
  // "Payload" alone takes 8.
  limits.max_message_size = 16;
  EXPECT_NE(DecodeArgs(ValidArgsStream(), limits).find("exceeds"), std::string::npos);
}

TEST(GobHostile, MemoryOfOneValueIsBounded) {
  // About a million empty frames: a 1 MB message that would become ~70 MB.
  const std::size_t frames = std::size_t{1} << 20;
  Stream s;
  s.Struct(70, "ReplyError", {{"StackTrace", 71}});
  s.Slice(71, 72);
  s.Struct(72, "", {{"Line", 2}});
  Body v;
  v.Int(70).Uint(1).Uint(frames);
  // Each 0x00 byte closes one frame that sends no fields, so a frame costs one byte on the wire.
  v.Raw(Bytes(frames, 0x00));
  v.Uint(0);
  s.Message(v);
  gob::MemorySource source(s.bytes());
  gob::Decoder dec(source);
  hosting::ReplyError reply;
  EXPECT_NE(Err(dec.Decode(reply)).find("bytes of memory"), std::string::npos);

  // The same value within the budget decodes.
  gob::Limits roomy;
  // 256 << 20 = 268,435,456 bytes, enough room for the whole decoded vector.
  roomy.max_value_memory = std::size_t{256} << 20;
  gob::MemorySource again(s.bytes());
  gob::Decoder dec2(again, roomy);
  hosting::ReplyError ok;
  ASSERT_EQ(Err(dec2.Decode(ok)), "");
  ASSERT_TRUE(ok.StackTrace.has_value());
  // The decoded count must match the one sent, with none dropped.
  EXPECT_EQ(ok.StackTrace->size(), frames);
}

}  // namespace
}  // namespace gobtest
