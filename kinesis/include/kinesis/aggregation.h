// Aggregated stream records: many user records packed into the data of one
// Kinesis record, in the format of the Kinesis Producer Library.
//
// The data of an aggregated record is the 4 magic bytes F3 89 9A C2, a
// protocol-buffers (proto2) message, and the 16-byte MD5 digest of that
// message:
//
//   message AggregatedRecord {
//     repeated string partition_key_table = 1;
//     repeated string explicit_hash_key_table = 2;
//     repeated Record records = 3;
//   }
//   message Record {
//     required uint64 partition_key_index = 1;
//     optional uint64 explicit_hash_key_index = 2;
//     required bytes data = 3;
//     repeated Tag tags = 4;
//   }
//   message Tag {
//     required string key = 1;
//     optional string value = 2;
//   }
//
// Decoding is bounded by the data's size: it never recurses deeper than the
// three message levels (unknown groups are passed over without recursion,
// at most 100 deep), keeps no more than a few words per byte of data, and
// rejects anything malformed.
#ifndef KINESIS_AGGREGATION_H_
#define KINESIS_AGGREGATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kinesis/records.h"
#include "reflect/reflect.h"

namespace kinesis {

// The first four bytes of an aggregated record's data.
inline constexpr std::array<std::uint8_t, 4> kAggregationMagic = {0xF3, 0x89, 0x9A, 0xC2};

// The size of the MD5 digest that ends an aggregated record's data.
inline constexpr std::size_t kAggregationDigestSize = 16;

// A tag of a user record. Its texts are views into the aggregate's data.
struct Tag {
  std::string_view Key;
  reflect::Any Value;  // a std::string_view, or absent when the tag has no value
};
REFLECT_RECORD(kinesis, Tag, (), (Key, Value))

// One user record, as its producer wrote it. Its texts are views into the
// aggregate's data (a key shared by many records is held once); its Data is
// a copy.
struct UserRecord {
  std::uint64_t SubSequenceNumber = 0;  // its position in the aggregate, from 0
  std::string_view PartitionKey;
  reflect::Any ExplicitHashKey;          // a std::string_view, or absent when not set
  std::vector<std::uint8_t> Data;        // exactly as long as its capacity
  std::optional<std::vector<Tag>> Tags;  // absent when the record has none
};
REFLECT_RECORD(kinesis, UserRecord, (),
               (SubSequenceNumber, PartitionKey, ExplicitHashKey, Data, Tags))

// The user records of one aggregated record of a batch.
struct AggregatedRecord {
  int RecordIndex = 0;       // the stream record's position in the batch's Records, from 0
  std::string_view EventID;  // the stream record's event id
  std::vector<UserRecord> UserRecords;
};
REFLECT_RECORD(kinesis, AggregatedRecord, (), (RecordIndex, EventID, UserRecords))

// What Deaggregate found. Every outcome but kAggregated means the data is
// not an aggregate and is to be shown as it is.
enum class AggregateStatus {
  kAggregated,       // decoded
  kNoMagic,          // does not start with kAggregationMagic
  kTooShort,         // the magic, but no room for a digest after it
  kDigestMismatch,   // the digest is not the MD5 of the message
  kMalformed,        // the message does not parse, or lacks a required field
  kIndexOutOfRange,  // a record's key index is outside its table
};

// Decodes `data` as an aggregated record. On kAggregated `out` is replaced
// by the user records in message order, numbered from 0, every sequence as
// long as its capacity; their texts view `data` and are valid while it is.
// On any other outcome `out` is replaced by an empty sequence.
// Time and memory are linear in data.size(): each user record takes at
// least 6 bytes of data and is held in about 100 bytes (16 more while reading),
// plus a copy of its data.
[[nodiscard]] AggregateStatus Deaggregate(std::span<const std::uint8_t> data,
                                          std::vector<UserRecord>& out);

// As above, but keeps only the first `max_records` user records in `out`;
// the rest are decoded and checked all the same, one at a time, so that
// the outcome is the same as without the bound. On kAggregated, `*records`
// (when not null) is set to the number of user records the aggregate holds
// (0 on any other outcome). Memory held is bounded by `max_records` user
// records, besides the list of record spans (16 bytes a record).
[[nodiscard]] AggregateStatus Deaggregate(std::span<const std::uint8_t> data,
                                          std::vector<UserRecord>& out, std::size_t max_records,
                                          std::size_t* records);

// The data of an aggregated record holding `records` in this order: key
// tables without repeats, in order of first use, then the records. An
// ExplicitHashKey or tag Value that does not hold a std::string_view is
// left unset. SubSequenceNumber is not written (it is the position).
std::vector<std::uint8_t> EncodeAggregate(std::span<const UserRecord> records);

// The data of an aggregated record whose message is `message`: the magic,
// the message and its MD5 digest. The message is not checked.
std::vector<std::uint8_t> FrameAggregate(std::span<const std::uint8_t> message);

// The MD5 digest of `bytes`.
std::array<std::uint8_t, kAggregationDigestSize> Md5(std::span<const std::uint8_t> bytes);

// Writing protocol-buffers fields, for encoders of the message.
namespace protowire {

// Wire types.
inline constexpr std::uint32_t kVarint = 0;
inline constexpr std::uint32_t kFixed64 = 1;
inline constexpr std::uint32_t kLengthDelimited = 2;
inline constexpr std::uint32_t kStartGroup = 3;
inline constexpr std::uint32_t kEndGroup = 4;
inline constexpr std::uint32_t kFixed32 = 5;

// Appends `v` as a base-128 varint (1 to 10 bytes).
void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t v);

// Appends the key of field `field` with wire type `wire`.
void AppendKey(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint32_t wire);

// Appends field `field` as a varint.
void AppendVarintField(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t v);

// Appends field `field` as length-delimited bytes.
void AppendBytesField(std::vector<std::uint8_t>& out, std::uint32_t field,
                      std::span<const std::uint8_t> bytes);
void AppendBytesField(std::vector<std::uint8_t>& out, std::uint32_t field, std::string_view bytes);

}  // namespace protowire
}  // namespace kinesis

#endif  // KINESIS_AGGREGATION_H_
