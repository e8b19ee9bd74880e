// Reading aggregated records: valid aggregates, and every way data can fail
// to be one.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "blurt/blurt.h"
#include "kinesis/aggregation.h"

namespace kinesis {
// Names the outcome in failure messages.
void PrintTo(AggregateStatus s, std::ostream* os) {
  // kNames is indexed by the enumerator's integer value, so its order must follow the declaration
  // order of AggregateStatus. gtest calls this PrintTo when an ASSERT_EQ or EXPECT_EQ on two
  // statuses fails.
  static constexpr const char* kNames[] = {"kAggregated",     "kNoMagic",   "kTooShort",
                                           "kDigestMismatch", "kMalformed", "kIndexOutOfRange"};
  *os << kNames[static_cast<int>(s)];
}
}  // namespace kinesis

namespace {

using Bytes = std::vector<std::uint8_t>;
using kinesis::AggregateStatus;
namespace pw = kinesis::protowire;

// Takes ints so that char literals and hex bytes can be mixed in one list; the cast keeps only the
// low eight bits of each value.
Bytes Raw(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes)
    out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Joins the parts in the order given; an empty list, or all-empty parts, gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns n back-to-back copies of part, and nothing when n is 0. The reserve matters for the
// million-record and 100,000-group inputs below.
Bytes Repeat(const Bytes& part, std::size_t n) {
  Bytes out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Writes only a field key with no payload, so a case can follow it with hand-written bytes or
// leave the field unfinished.
Bytes Key(std::uint32_t field, std::uint32_t wire) {
  Bytes out;
  pw::AppendKey(out, field, wire);
  return out;
}

// Key plus varint value, as written by protowire.
Bytes Varint(std::uint32_t field, std::uint64_t v) {
  Bytes out;
  pw::AppendVarintField(out, field, v);
  return out;
}

// Key, length and the raw text bytes.
Bytes Text(std::uint32_t field, std::string_view s) {
  Bytes out;
  pw::AppendBytesField(out, field, s);
  return out;
}

// Same encoding as Text, but the payload is an already-encoded nested message.
Bytes Message(std::uint32_t field, const Bytes& m) {
  Bytes out;
  pw::AppendBytesField(out, field, m);
  return out;
}

// A Record message with a partition key index and data.
Bytes Record(std::uint64_t partition_key, std::string_view data) {
  // Field 1 is the index into the partition key table and field 3 the data. The explicit hash key
  // index (field 2) and tags (field 4) are left out.
  return Cat({Varint(1, partition_key), Text(3, data)});
}

// An AggregatedRecord holding one partition key "pk" and `record`.
Bytes WithKey(const Bytes& record) {
  // Field 1 of the aggregate adds a partition key table entry and field 3 carries one record, so
  // index 0 in the record resolves to "pk".
  return Cat({Text(1, "pk"), Message(3, record)});
}

// Unknown fields of every wire type, two of them nested groups.
const Bytes kUnknownFields =
    Cat({Varint(9, 300), Key(10, pw::kFixed64), Raw({1, 2, 3, 4, 5, 6, 7, 8}), Text(11, "skip"),
         Key(12, pw::kFixed32), Raw({1, 2, 3, 4}), Key(13, pw::kStartGroup), Varint(1, 1),
         Key(14, pw::kStartGroup), Text(2, "x"), Key(14, pw::kEndGroup), Key(13, pw::kEndGroup)});

// Builds an expected record. ExplicitHashKey is left unset when ehk is absent, and Tags stays
// nullopt when no list is given, which is distinct from an empty list.
kinesis::UserRecord User(std::uint64_t n, std::string_view pk, std::string_view data,
                         std::optional<std::string_view> ehk = std::nullopt,
                         std::optional<std::vector<kinesis::Tag>> tags = std::nullopt) {
  kinesis::UserRecord u;
  u.SubSequenceNumber = n;
  u.PartitionKey = pk;
  if (ehk) u.ExplicitHashKey = *ehk;
  u.Data.assign(data.begin(), data.end());
  u.Tags = std::move(tags);
  return u;
}

// A tag given no value leaves Value unset, which tells an absent value apart from an empty one.
kinesis::Tag MakeTag(std::string_view key, std::optional<std::string_view> value) {
  kinesis::Tag t;
  t.Key = key;
  if (value) t.Value = *value;
  return t;
}

// Compares through a dump so a mismatch shows every field; the dump also shows vector capacities.
std::string Show(const std::vector<kinesis::UserRecord>& users) {
  return blurt::Sdump(users);
}

// Each valid message is framed and must give back exactly the expected user records, with
// SubSequenceNumber counting records by position in the message.
TEST(Deaggregate, ValidAggregatesGiveTheirUserRecords) {
  struct Case {
    std::string name;
    Bytes message;
    std::vector<kinesis::UserRecord> want;
  };
  // An explicit hash key is returned as the text held in the table; no numeric meaning is checked
  // here.
  const std::string ehk = "170141183460469231731687303715884105728";
  // 100 start-group keys of field 9 followed by 100 end-group keys make nesting exactly 100 deep.
  // The rejection test turns this into a failure at 101.
  const Bytes nested_groups =
      Cat({Repeat(Key(9, pw::kStartGroup), 100), Repeat(Key(9, pw::kEndGroup), 100)});
  // In the second case, record one has index 1, which picks "b", and hash key index 1, which picks
  // ehk; record two picks "a" and "1". The third case puts the tables after the records, so
  // indices can only be resolved once the whole message is read. In "the last ... counts", index 9
  // is overwritten by 0, hash key index 9 by 0 (so "e"), and tag key "a" by "b".
  const Case cases[] = {
      {"one record, no explicit hash key, no tags",
       WithKey(Record(0, "hello")),
       {User(0, "pk", "hello")}},
      {"explicit hash keys and tags, one without a value",
       Cat({Text(1, "a"), Text(1, "b"), Text(2, "1"), Text(2, ehk),
            Message(3, Cat({Varint(1, 1), Varint(2, 1), Text(3, "x"),
                            Message(4, Cat({Text(1, "k1"), Text(2, "v1")})),
                            Message(4, Text(1, "k2"))})),
            Message(3, Cat({Varint(1, 0), Varint(2, 0), Text(3, "y")}))}),
       {User(0, "b", "x", ehk, std::vector{MakeTag("k1", "v1"), MakeTag("k2", std::nullopt)}),
        User(1, "a", "y", "1")}},
      {"shared keys, tables after the records",
       Cat({Message(3, Record(0, "1")), Message(3, Record(1, "2")), Message(3, Record(0, "3")),
            Text(1, "p"), Text(1, "q")}),
       {User(0, "p", "1"), User(1, "q", "2"), User(2, "p", "3")}},
      {"no records", Text(1, "unused"), {}},
      {"empty message", {}, {}},
      {"empty data, empty key, empty tag",
       Cat({Text(1, ""), Message(3, Cat({Record(0, ""), Message(4, Text(1, ""))}))}),
       {User(0, "", "", std::nullopt, std::vector{MakeTag("", std::nullopt)})}},
      {"unknown fields of every wire type at every level",
       Cat({kUnknownFields, Text(1, "pk"),
            Message(3, Cat({kUnknownFields, Record(0, "d"),
                            Message(4, Cat({kUnknownFields, Text(1, "k")}))}))}),
       {User(0, "pk", "d", std::nullopt, std::vector{MakeTag("k", std::nullopt)})}},
      {"a known field with another wire type is an unknown field",
       Cat({Varint(3, 7), Key(1, pw::kFixed32), Raw({1, 2, 3, 4}), Text(1, "pk"),
            Message(3,
                    Cat({Text(1, "not an index"), Varint(3, 5), Record(0, "d"), Varint(4, 1)}))}),
       {User(0, "pk", "d")}},
      {"the last of a repeated singular field counts",
       Cat({Text(1, "pk"), Text(2, "e"),
            Message(3,
                    Cat({Varint(1, 9), Varint(2, 9), Text(3, "old"), Record(0, "new"), Varint(2, 0),
                         Message(4, Cat({Text(1, "a"), Text(2, "x"), Text(1, "b")}))}))}),
       {User(0, "pk", "new", "e", std::vector{MakeTag("b", "x")})}},
      {"an index as a 10-byte varint",
       WithKey(
           Cat({Key(1, pw::kVarint),
                Raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), Text(3, "d")})),
       {User(0, "pk", "d")}},
      {"groups nested 100 deep are passed over",
       Cat({nested_groups, WithKey(Record(0, "d"))}),
       {User(0, "pk", "d")}},
  };
  // FrameAggregate wraps the message in the magic prefix and digest that Deaggregate checks. An
  // ASSERT failure returns from the whole test, skipping the remaining cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = kinesis::FrameAggregate(c.message);
    std::vector<kinesis::UserRecord> got;
    ASSERT_EQ(kinesis::Deaggregate(data, got), AggregateStatus::kAggregated);
    EXPECT_EQ(Show(got), Show(c.want));
  }
}

// Covers each rejection in the order the checks apply: magic, length, digest, wire format, then
// table indices. Every failure must also leave the output empty with its memory released.
TEST(Deaggregate, DataThatIsNotAnAggregateIsRejectedWithItsReason) {
  struct Case {
    std::string name;
    Bytes data;
    AggregateStatus want;
  };
  // The 16-byte digest is the tail of the framed data, as the "digest of another message" case
  // relies on.
  const Bytes valid = kinesis::FrameAggregate(WithKey(Record(0, "hello")));
  Bytes flipped_digest = valid;
  // Flipping the low bit of the last byte changes only the digest.
  flipped_digest.back() ^= 1;
  Bytes flipped_message = valid;
  // Index 6 is past the four magic bytes, so this byte lies in the message and the stored digest
  // no longer matches.
  flipped_message[6] ^= 1;
  Bytes other_magic = valid;
  // Changes the fourth magic byte, so the prefix is no longer recognised.
  other_magic[3] = 0xC3;
  // With the digest computed over the crafted bytes, these inputs fail only in parsing or index
  // checks.
  const auto framed = [](const Bytes& message) { return kinesis::FrameAggregate(message); };
  // Ten continuation bytes and a terminator: one byte longer than any 64-bit varint.
  const Bytes eleven_bytes =
      Raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
  // Nine 0xff bytes and 0x01 encode 2^64-1, the largest value a 10-byte varint can hold.
  const Bytes max_varint = Raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  // "The magic and 15 bytes" is one byte short of a digest even for an empty message. Raw keys
  // follow key = field << 3 | wire type: 0x0a is field 1 length-delimited, 0x48 field 9 varint,
  // 0x02 field 0, and 0x0e and 0x0f wire types 6 and 7. In "a malformed record", 0x08 is a field 1
  // varint key with no value. Index errors are reported only for otherwise well-formed messages.
  const Case cases[] = {
      {"empty", {}, AggregateStatus::kNoMagic},
      {"part of the magic", Raw({0xF3, 0x89, 0x9A}), AggregateStatus::kNoMagic},
      {"plain text", {'{', '"', 'a', '"', ':', '1', '}'}, AggregateStatus::kNoMagic},
      {"another magic", other_magic, AggregateStatus::kNoMagic},
      {"the magic alone", Raw({0xF3, 0x89, 0x9A, 0xC2}), AggregateStatus::kTooShort},
      {"the magic and 15 bytes", Cat({Raw({0xF3, 0x89, 0x9A, 0xC2}), Bytes(15)}),
       AggregateStatus::kTooShort},
      {"a digest changed", flipped_digest, AggregateStatus::kDigestMismatch},
      {"a message byte changed", flipped_message, AggregateStatus::kDigestMismatch},
      {"the digest of another message",
       Cat({Raw({0xF3, 0x89, 0x9A, 0xC2}), WithKey(Record(0, "a")),
            Bytes(valid.end() - 16, valid.end())}),
       AggregateStatus::kDigestMismatch},
      // From here on the digest matches the crafted message.
      {"a key's length past the end", framed(Raw({0x0a, 0x05, 'a'})), AggregateStatus::kMalformed},
      {"a record's length past the end",
       framed(Cat({Text(1, "pk"), Key(3, pw::kLengthDelimited), Raw({100}), Record(0, "d")})),
       AggregateStatus::kMalformed},
      {"a length of 2^64-1", framed(Cat({Key(11, pw::kLengthDelimited), max_varint})),
       AggregateStatus::kMalformed},
      {"data's length past the record's end",
       framed(WithKey(Cat({Varint(1, 0), Key(3, pw::kLengthDelimited), Raw({3, 'a', 'b'})}))),
       AggregateStatus::kMalformed},
      {"a tag's length past its end",
       framed(WithKey(Cat({Record(0, "d"), Message(4, Raw({0x0a, 0x09, 'k'}))}))),
       AggregateStatus::kMalformed},
      {"a varint cut short", framed(Raw({0x48, 0x80})), AggregateStatus::kMalformed},
      {"a varint of 11 bytes", framed(Cat({Key(9, pw::kVarint), eleven_bytes})),
       AggregateStatus::kMalformed},
      {"an index varint of 10 bytes beyond 64 bits",
       framed(WithKey(
           Cat({Key(1, pw::kVarint),
                Raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), Text(3, "d")}))),
       AggregateStatus::kMalformed},
      {"a varint of 10 bytes beyond 64 bits",
       framed(Cat({Key(9, pw::kVarint),
                   Raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})})),
       AggregateStatus::kMalformed},
      {"an index varint of 11 bytes",
       framed(WithKey(Cat({Key(1, pw::kVarint), eleven_bytes, Text(3, "d")}))),
       AggregateStatus::kMalformed},
      {"a fixed64 cut short", framed(Cat({Key(10, pw::kFixed64), Raw({1, 2, 3})})),
       AggregateStatus::kMalformed},
      {"field number 0", framed(Raw({0x02, 0x00})), AggregateStatus::kMalformed},
      {"wire type 6", framed(Raw({0x0e})), AggregateStatus::kMalformed},
      {"wire type 7", framed(Raw({0x0f, 0x00})), AggregateStatus::kMalformed},
      {"a key beyond 32 bits", framed(Raw({0x80, 0x80, 0x80, 0x80, 0x10, 0x00})),
       AggregateStatus::kMalformed},
      {"an end of group without its start", framed(Key(9, pw::kEndGroup)),
       AggregateStatus::kMalformed},
      {"a group closed as another field",
       framed(Cat({Key(9, pw::kStartGroup), Key(10, pw::kEndGroup)})), AggregateStatus::kMalformed},
      {"a group never closed", framed(Key(9, pw::kStartGroup)), AggregateStatus::kMalformed},
      {"groups nested 101 deep",
       framed(Cat({Repeat(Key(9, pw::kStartGroup), 101), Repeat(Key(9, pw::kEndGroup), 101)})),
       AggregateStatus::kMalformed},
      {"100,000 groups opened", framed(Repeat(Key(9, pw::kStartGroup), 100000)),
       AggregateStatus::kMalformed},
      {"a record without its partition key index", framed(WithKey(Text(3, "d"))),
       AggregateStatus::kMalformed},
      {"a record without data", framed(WithKey(Varint(1, 0))), AggregateStatus::kMalformed},
      {"a tag without a key", framed(WithKey(Cat({Record(0, "d"), Message(4, Text(2, "v"))}))),
       AggregateStatus::kMalformed},
      {"a malformed record after a valid one",
       framed(Cat({WithKey(Record(0, "d")), Message(3, Raw({0x08}))})),
       AggregateStatus::kMalformed},
      {"a partition key index past the table", framed(WithKey(Record(1, "d"))),
       AggregateStatus::kIndexOutOfRange},
      {"a partition key index with no table", framed(Message(3, Record(0, "d"))),
       AggregateStatus::kIndexOutOfRange},
      {"a partition key index of 2^64-1",
       framed(WithKey(Cat({Key(1, pw::kVarint), max_varint, Text(3, "d")}))),
       AggregateStatus::kIndexOutOfRange},
      {"an explicit hash key index with no table",
       framed(WithKey(Cat({Record(0, "d"), Varint(2, 0)}))), AggregateStatus::kIndexOutOfRange},
      {"an explicit hash key index past the table",
       framed(Cat({Text(2, "e"), WithKey(Cat({Record(0, "d"), Varint(2, 1)}))})),
       AggregateStatus::kIndexOutOfRange},
  };
  // got starts with a leftover record, so the checks prove that a failure clears earlier contents;
  // capacity 0 shows the memory was freed, not just the size reset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kinesis::UserRecord> got = {User(0, "left", "over")};
    EXPECT_EQ(kinesis::Deaggregate(c.data, got), c.want);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(got.capacity(), 0u);
  }
}

// The round trip covers data with a NUL and a 0xff byte, keys and hash keys shared between
// records, empty data, and a 200-byte key whose length needs a two-byte varint.
TEST(Deaggregate, EncodedUserRecordsReadBackTheSame) {
  const std::string long_key(200, 'k');
  const std::vector<kinesis::UserRecord> users = {
      User(0, "a", "one", "42", std::vector{MakeTag("t", "v"), MakeTag("u", std::nullopt)}),
      User(1, "b", "", std::nullopt),
      User(2, "a", std::string_view("\0\xff", 2), "42"),
      User(3, long_key, "four", "7"),
  };
  const Bytes data = kinesis::EncodeAggregate(users);
  std::vector<kinesis::UserRecord> got;
  ASSERT_EQ(kinesis::Deaggregate(data, got), AggregateStatus::kAggregated);
  EXPECT_EQ(Show(got), Show(users));
}

// A reused result holds exactly the new records: the dump shows capacities.
TEST(Deaggregate, ResultIsReplacedNotReused) {
  const Bytes three = kinesis::EncodeAggregate(
      std::vector{User(0, "a", "1"), User(1, "a", "2"), User(2, "a", "3")});
  const Bytes one = kinesis::EncodeAggregate(std::vector{User(0, "a", "1")});
  std::vector<kinesis::UserRecord> got;
  // The first call fills got with three records, and the second then runs on that same vector.
  ASSERT_EQ(kinesis::Deaggregate(three, got), AggregateStatus::kAggregated);
  ASSERT_EQ(kinesis::Deaggregate(one, got), AggregateStatus::kAggregated);
  EXPECT_EQ(got.size(), 1u);
  // A capacity of 1 after holding three records shows the vector was rebuilt to fit the new
  // result.
  EXPECT_EQ(got.capacity(), 1u);
  // Tags grown one by one are shown with their own length as capacity too.
  const Bytes tagged =
      kinesis::FrameAggregate(WithKey(Cat({Record(0, "d"), Message(4, Text(1, "a")),
                                           Message(4, Text(1, "b")), Message(4, Text(1, "c"))})));
  // got is reused again, this time for one record with three tags appended one at a time.
  ASSERT_EQ(kinesis::Deaggregate(tagged, got), AggregateStatus::kAggregated);
  ASSERT_TRUE(got[0].Tags.has_value());
  EXPECT_EQ(got[0].Tags->size(), 3u);
  EXPECT_EQ(got[0].Tags->capacity(), 3u);
}

// A bound on the records held keeps the first ones, exactly as without it,
// counts them all, and still checks every record past it.
TEST(Deaggregate, ABoundKeepsTheFirstRecordsAndChecksTheRest) {
  // The second record's "9" is its explicit hash key.
  const std::vector<kinesis::UserRecord> users = {User(0, "a", "1"), User(1, "b", "2", "9"),
                                                  User(2, "a", "3")};
  const Bytes data = kinesis::EncodeAggregate(users);
  // The third record refers to a partition key that is not in the table.
  const Bytes bad_last =
      kinesis::FrameAggregate(Cat({Text(1, "pk"), Message(3, Record(0, "1")),
                                   Message(3, Record(0, "2")), Message(3, Record(5, "3"))}));
  struct Case {
    const Bytes* data;
    std::size_t bound;
    AggregateStatus status;
    std::size_t kept;
    std::size_t records;
  };
  // Bound 0 keeps nothing but still counts all 3 records, and a bound of 4, above the count, keeps
  // all 3. bad_last fails on its third record even though that record is past bound 1; on failure
  // the count is 0 and nothing is kept.
  const Case cases[] = {
      {&data, 0, AggregateStatus::kAggregated, 0, 3},
      {&data, 1, AggregateStatus::kAggregated, 1, 3},
      {&data, 2, AggregateStatus::kAggregated, 2, 3},
      {&data, 3, AggregateStatus::kAggregated, 3, 3},
      {&data, 4, AggregateStatus::kAggregated, 3, 3},
      {&bad_last, 1, AggregateStatus::kIndexOutOfRange, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.bound));
    std::vector<kinesis::UserRecord> got;
    // Preset to 99 so the test sees that the count is written on every call, failures included.
    std::size_t records = 99;
    ASSERT_EQ(kinesis::Deaggregate(*c.data, got, c.bound, &records), c.status);
    EXPECT_EQ(records, c.records);
    // Capacity equal to the kept count shows the bound limits allocation, not just the final size.
    EXPECT_EQ(got.capacity(), c.kept);
    // The kept records must equal the first c.kept users exactly, field for field.
    EXPECT_EQ(Show(got), Show(std::vector<kinesis::UserRecord>(
                             users.begin(), users.begin() + static_cast<std::ptrdiff_t>(c.kept))));
  }
}

// A million records that all use one long key: the key is held once, as a
// view into the data, not copied per record.
TEST(Deaggregate, AMillionRecordsShareTheirKey) {
  // With a 1000-byte key, a copy per record would take 1000 × 1,000,000 = 10^9 bytes.
  constexpr std::size_t kRecords = 1000000;
  const std::string key(1000, 'k');
  // Every record uses partition key index 0 and has empty data.
  const Bytes message = Cat({Text(1, key), Repeat(Message(3, Record(0, "")), kRecords)});
  const Bytes data = kinesis::FrameAggregate(message);
  std::vector<kinesis::UserRecord> got;
  ASSERT_EQ(kinesis::Deaggregate(data, got), AggregateStatus::kAggregated);
  ASSERT_EQ(got.size(), kRecords);
  EXPECT_EQ(got.back().SubSequenceNumber, kRecords - 1);
  // The pointer range checks below show each partition key points into data's own buffer, so data
  // must outlive got.
  const char* inside = reinterpret_cast<const char*>(data.data());
  // The first and last records cover both ends of the million.
  for (const kinesis::UserRecord& u : {got.front(), got.back()}) {
    EXPECT_EQ(u.PartitionKey, key);
    EXPECT_GE(u.PartitionKey.data(), inside);
    EXPECT_LT(u.PartitionKey.data(), inside + data.size());
  }
}

// Standard MD5 test inputs: empty, "abc", and 1000 'a' characters, which span more than one
// 64-byte block.
TEST(Md5, KnownDigests) {
  struct Case {
    std::string input, hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // Md5 takes bytes, so the string is copied into a byte vector first.
    const auto digest = kinesis::Md5(Bytes(c.input.begin(), c.input.end()));
    std::string hex;
    // Each digest byte becomes two lowercase hex digits, high nibble first; for example 0x9c gives
    // "9c".
    for (std::uint8_t b : digest) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex);
  }
}

}  // namespace
