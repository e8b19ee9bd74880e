/*
 * Decodes and encodes aggregated stream records: the magic bytes, a protocol-buffers message, then
 * that message's MD5 digest. Deaggregate checks the frame and digest, ReadTables splits the
 * top-level message into the two key tables and raw record spans, and ReadRecord parses each span,
 * looking its key indexes up in those tables. All reading goes through WireReader, which never
 * steps past the bytes it was given. EncodeAggregate goes the other way: KeyTable numbers keys by
 * first use while records are written into a body, then the tables are put ahead of the body and
 * FrameAggregate adds magic and digest. Decoded texts are views into the input data.
 */
#include "kinesis/aggregation.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kinesis {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Field numbers of the three messages.
constexpr std::uint32_t kPartitionKeyTable = 1;     // AggregatedRecord
constexpr std::uint32_t kExplicitHashKeyTable = 2;  // AggregatedRecord
constexpr std::uint32_t kRecords = 3;               // AggregatedRecord
constexpr std::uint32_t kPartitionKeyIndex = 1;     // Record
constexpr std::uint32_t kExplicitHashKeyIndex = 2;  // Record
constexpr std::uint32_t kData = 3;                  // Record
constexpr std::uint32_t kTags = 4;                  // Record
constexpr std::uint32_t kKey = 1;                   // Tag
constexpr std::uint32_t kValue = 2;                 // Tag

// Groups (an obsolete encoding no producer of aggregates writes) are skipped
// when they appear as unknown fields, nested at most this deep.
constexpr std::size_t kMaxGroupDepth = 100;

// No copy is made: the view is valid only while the bytes it views are.
std::string_view AsText(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Reads one protocol-buffers message, field by field. Every read either
// consumes at least one byte or fails, and never looks past the message.
class WireReader {
 public:
  explicit WireReader(Bytes message) : p_(message.data()), end_(p_ + message.size()) {}

  bool AtEnd() const { return p_ == end_; }

  // A varint of at most 10 bytes whose value fits in 64 bits: the tenth
  // byte, which holds the 64th bit, may only be 0 or 1.
  bool Varint(std::uint64_t& v) {
    v = 0;
    // Ten bytes at most, with shift 0, 7, …, 63; bytes AC 02 give 0x2C | (2 << 7) = 300.
    for (unsigned shift = 0; shift < 70; shift += 7) {
      if (p_ == end_) return false;
      const std::uint8_t b = *p_++;
      // At shift 63 only one bit is left in 64, so a byte above 1 would lose bits; this also rules
      // out a continuation bit on the tenth byte.
      if (shift == 63 && b > 1) return false;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  // A field's key: a field number from 1 and a wire type from 0 to 5.
  bool Key(std::uint32_t& field, std::uint32_t& wire) {
    std::uint64_t key = 0;
    // Keys above 32 bits are rejected, so the field number fits in 29 bits.
    if (!Varint(key) || key > 0xffffffffu) return false;
    // Key 0x1A gives field 3 with wire type 2, a length-delimited field 3.
    field = static_cast<std::uint32_t>(key >> 3);
    wire = static_cast<std::uint32_t>(key & 7);
    // Field 0 and wire types 6 and 7 are rejected.
    return field != 0 && wire <= protowire::kFixed32;
  }

  // A length-delimited value, which must lie within the message.
  bool LengthDelimited(Bytes& out) {
    std::uint64_t n = 0;
    // The length is compared with the bytes left before any pointer moves, so a huge 64-bit length
    // cannot run past the message.
    if (!Varint(n) || n > static_cast<std::uint64_t>(end_ - p_)) return false;
    out = Bytes(p_, static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  // Passes over the value of a field that is not read.
  bool Skip(std::uint32_t field, std::uint32_t wire) {
    if (wire == protowire::kStartGroup) return SkipGroup(field);
    return SkipPlain(wire);
  }

 private:
  bool SkipPlain(std::uint32_t wire) {
    std::uint64_t ignored = 0;
    Bytes bytes;
    switch (wire) {
      case protowire::kVarint:
        return Varint(ignored);
      case protowire::kFixed64:
        return Advance(8);
      case protowire::kLengthDelimited:
        return LengthDelimited(bytes);
      case protowire::kFixed32:
        return Advance(4);
      // Called with kEndGroup only when an end-group key has no open group; Skip sends start-group
      // keys to SkipGroup.
      default:  // an end of group without its start
        return false;
    }
  }

  // Up to the end-group key that closes `field`, without recursion.
  bool SkipGroup(std::uint32_t field) {
    // An explicit stack of open field numbers replaces recursion; nesting deeper than
    // kMaxGroupDepth fails instead of growing.
    std::array<std::uint32_t, kMaxGroupDepth> open{};
    std::size_t depth = 0;
    open[depth++] = field;
    while (depth > 0) {
      std::uint32_t f = 0;
      std::uint32_t w = 0;
      if (!Key(f, w)) return false;
      if (w == protowire::kEndGroup) {
        // An end-group key must close the innermost open group: start 5, start 7, end 7, end 5
        // takes depth 1, 2, 1, 0 and succeeds, while end 5 before end 7 fails.
        if (open[depth - 1] != f) return false;
        --depth;
      } else if (w == protowire::kStartGroup) {
        if (depth == open.size()) return false;
        open[depth++] = f;
      } else if (!SkipPlain(w)) {
        return false;
      }
    }
    return true;
  }

  bool Advance(std::size_t n) {
    // Checked against the bytes left, so a fixed64 near the end fails rather than overrunning.
    if (n > static_cast<std::size_t>(end_ - p_)) return false;
    p_ += n;
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// The top-level message, with its records not yet decoded.
struct Tables {
  std::vector<std::string_view> partition_keys;
  std::vector<std::string_view> explicit_hash_keys;
  std::vector<Bytes> records;
};

// Keeps the three repeated fields in message order as views into `message`; a known field number
// with an unexpected wire type is skipped like an unknown field, not rejected.
bool ReadTables(Bytes message, Tables& t) {
  WireReader r(message);
  while (!r.AtEnd()) {
    std::uint32_t field = 0;
    std::uint32_t wire = 0;
    if (!r.Key(field, wire)) return false;
    Bytes value;
    if (wire == protowire::kLengthDelimited &&
        (field == kPartitionKeyTable || field == kExplicitHashKeyTable || field == kRecords)) {
      if (!r.LengthDelimited(value)) return false;
      if (field == kPartitionKeyTable) {
        t.partition_keys.push_back(AsText(value));
      } else if (field == kExplicitHashKeyTable) {
        t.explicit_hash_keys.push_back(AsText(value));
      } else {
        t.records.push_back(value);
      }
    } else if (!r.Skip(field, wire)) {
      return false;
    }
  }
  return true;
}

// Repeated key or value fields overwrite earlier ones, so the last wins; an empty message or one
// without a key fails, as the key is required.
bool ReadTag(Bytes message, Tag& tag) {
  WireReader r(message);
  bool has_key = false;
  while (!r.AtEnd()) {
    std::uint32_t field = 0;
    std::uint32_t wire = 0;
    if (!r.Key(field, wire)) return false;
    Bytes value;
    if (wire == protowire::kLengthDelimited && (field == kKey || field == kValue)) {
      if (!r.LengthDelimited(value)) return false;
      if (field == kKey) {
        tag.Key = AsText(value);
        has_key = true;
      } else {
        tag.Value = AsText(value);
      }
    } else if (!r.Skip(field, wire)) {
      return false;
    }
  }
  return has_key;
}

// Tags go into `out` as they are read, so on any failure the caller throws `out` away.
AggregateStatus ReadRecord(Bytes message, const Tables& t, UserRecord& out) {
  WireReader r(message);
  std::optional<std::uint64_t> partition_key;
  std::optional<std::uint64_t> explicit_hash_key;
  std::optional<Bytes> data;
  while (!r.AtEnd()) {
    std::uint32_t field = 0;
    std::uint32_t wire = 0;
    if (!r.Key(field, wire)) return AggregateStatus::kMalformed;
    std::uint64_t number = 0;
    Bytes value;
    if (wire == protowire::kVarint &&
        (field == kPartitionKeyIndex || field == kExplicitHashKeyIndex)) {
      // A repeated index field is allowed; its last occurrence wins.
      if (!r.Varint(number)) return AggregateStatus::kMalformed;
      (field == kPartitionKeyIndex ? partition_key : explicit_hash_key) = number;
    } else if (wire == protowire::kLengthDelimited && (field == kData || field == kTags)) {
      if (!r.LengthDelimited(value)) return AggregateStatus::kMalformed;
      if (field == kData) {
        data = value;
      } else {
        if (!out.Tags) out.Tags.emplace();
        // Each tags field adds one Tag, parsed in place in the new last element.
        if (!ReadTag(value, out.Tags->emplace_back())) return AggregateStatus::kMalformed;
      }
    } else if (!r.Skip(field, wire)) {
      return AggregateStatus::kMalformed;
    }
  }
  // Missing required fields are reported as kMalformed before any index is checked against the
  // tables.
  if (!partition_key || !data) return AggregateStatus::kMalformed;
  if (out.Tags) out.Tags->shrink_to_fit();  // shown with its capacity
  // The index is only compared with the table size, so an index of 2 into a table of two keys
  // gives kIndexOutOfRange.
  if (*partition_key >= t.partition_keys.size()) return AggregateStatus::kIndexOutOfRange;
  if (explicit_hash_key && *explicit_hash_key >= t.explicit_hash_keys.size()) {
    return AggregateStatus::kIndexOutOfRange;
  }
  out.PartitionKey = t.partition_keys[*partition_key];
  if (explicit_hash_key) {
    out.ExplicitHashKey = t.explicit_hash_keys[*explicit_hash_key];
  }
  out.Data.assign(data->begin(), data->end());
  return AggregateStatus::kAggregated;
}

// The text held by a field of dynamic type, or null.
const std::string_view* HeldText(const reflect::Any& v) {
  // Only an Any holding exactly a std::string_view counts; any other type, or none, gives null,
  // and callers then leave the field unset.
  if (v.type() != reflect::TypeOf<std::string_view>()) return nullptr;
  return static_cast<const std::string_view*>(v.ref().word);
}

// The keys of one table, numbered in order of first use.
class KeyTable {
 public:
  explicit KeyTable(std::uint32_t field) : field_(field) {}

  // try_emplace offers the next free index and keeps it only when the key is new: keys "a", "b",
  // "a" get 0, 1, 0.
  std::uint64_t IndexOf(std::string_view key) {
    auto [it, added] = index_.try_emplace(key, keys_.size());
    if (added) keys_.push_back(key);
    return it->second;
  }

  // Keys are written in first-use order, so index i names the i-th entry of the table the decoder
  // builds.
  void AppendTo(std::vector<std::uint8_t>& out) const {
    for (const std::string_view key : keys_)
      protowire::AppendBytesField(out, field_, key);
  }

 private:
  std::uint32_t field_;
  // Keyed by views, so the texts it holds must outlive the table.
  std::unordered_map<std::string_view, std::uint64_t> index_;
  std::vector<std::string_view> keys_;
};

}  // namespace

AggregateStatus Deaggregate(Bytes data, std::vector<UserRecord>& out) {
  // No bound on kept records, and no count asked for.
  return Deaggregate(data, out, SIZE_MAX, nullptr);
}

AggregateStatus Deaggregate(Bytes data, std::vector<UserRecord>& out, std::size_t max_records,
                            std::size_t* records) {
  // Replaced first, so every early return leaves `out` empty.
  out = std::vector<UserRecord>();
  if (records != nullptr) *records = 0;
  // The magic is checked before the length, so data shorter than the magic is kNoMagic, not
  // kTooShort.
  if (data.size() < kAggregationMagic.size() ||
      !std::equal(kAggregationMagic.begin(), kAggregationMagic.end(), data.begin())) {
    return AggregateStatus::kNoMagic;
  }
  // Fewer than 20 bytes (4 magic + 16 digest) cannot hold a digest.
  if (data.size() < kAggregationMagic.size() + kAggregationDigestSize) {
    return AggregateStatus::kTooShort;
  }
  // May be empty: exactly 20 bytes whose digest is the MD5 of nothing decode to zero records with
  // kAggregated.
  const Bytes message = data.subspan(
      kAggregationMagic.size(), data.size() - kAggregationMagic.size() - kAggregationDigestSize);
  const Bytes digest = data.last(kAggregationDigestSize);
  const auto computed = Md5(message);
  // The digest is checked before any parsing, so a corrupt message with a wrong digest is
  // kDigestMismatch, not kMalformed.
  if (!std::equal(computed.begin(), computed.end(), digest.begin())) {
    return AggregateStatus::kDigestMismatch;
  }
  Tables tables;
  if (!ReadTables(message, tables)) return AggregateStatus::kMalformed;
  // With max_records 2 and 5 records, `out` keeps records 0 and 1, and records 2 to 4 are read
  // into `past`.
  const std::size_t kept = std::min(max_records, tables.records.size());
  out.reserve(kept);
  // The records past `kept` are read all the same, into one record used
  // again, so that the outcome does not depend on the bound.
  UserRecord past;
  for (std::size_t i = 0; i < tables.records.size(); ++i) {
    // `past` is reset for each record, since ReadRecord appends tags and would otherwise pile up
    // those of earlier records.
    UserRecord& user = i < kept ? out.emplace_back() : (past = UserRecord(), past);
    user.SubSequenceNumber = i;
    if (const AggregateStatus st = ReadRecord(tables.records[i], tables, user);
        st != AggregateStatus::kAggregated) {
      // Any failing record empties `out`, kept records included, and `*records` stays 0.
      out = std::vector<UserRecord>();
      return st;
    }
  }
  if (records != nullptr) *records = tables.records.size();
  return AggregateStatus::kAggregated;
}

// The record and tag buffers are reused across iterations, cleared before each use.
std::vector<std::uint8_t> EncodeAggregate(std::span<const UserRecord> records) {
  KeyTable partition_keys(kPartitionKeyTable);
  KeyTable explicit_hash_keys(kExplicitHashKeyTable);
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> tag;
  for (const UserRecord& user : records) {
    record.clear();
    protowire::AppendVarintField(record, kPartitionKeyIndex,
                                 partition_keys.IndexOf(user.PartitionKey));
    // A hash key not held as a std::string_view is left out, and no table entry is made for it.
    if (const std::string_view* key = HeldText(user.ExplicitHashKey)) {
      protowire::AppendVarintField(record, kExplicitHashKeyIndex, explicit_hash_keys.IndexOf(*key));
    }
    protowire::AppendBytesField(record, kData, user.Data);
    if (user.Tags) {
      for (const Tag& t : *user.Tags) {
        tag.clear();
        protowire::AppendBytesField(tag, kKey, t.Key);
        if (const std::string_view* value = HeldText(t.Value)) {
          protowire::AppendBytesField(tag, kValue, *value);
        }
        // Each tag is written as its own nested message inside the record.
        protowire::AppendBytesField(record, kTags, tag);
      }
    }
    protowire::AppendBytesField(body, kRecords, record);
  }
  std::vector<std::uint8_t> message;
  // Tables go ahead of the records, though ReadTables accepts the fields in any order.
  partition_keys.AppendTo(message);
  explicit_hash_keys.AppendTo(message);
  message.insert(message.end(), body.begin(), body.end());
  return FrameAggregate(message);
}

std::vector<std::uint8_t> FrameAggregate(Bytes message) {
  std::vector<std::uint8_t> data(kAggregationMagic.begin(), kAggregationMagic.end());
  data.insert(data.end(), message.begin(), message.end());
  // The digest covers the message only, not the magic.
  const auto digest = Md5(message);
  data.insert(data.end(), digest.begin(), digest.end());
  return data;
}

std::array<std::uint8_t, kAggregationDigestSize> Md5(Bytes bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  // nettle takes the length before the data pointer.
  md5_update(&ctx, bytes.size(), bytes.data());
  std::array<std::uint8_t, kAggregationDigestSize> digest{};
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}

namespace protowire {

// 300 is written as AC 02: low seven bits with the continuation bit, then the remaining bits.
void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low 7 bits of v together with the continuation bit.
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void AppendKey(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint32_t wire) {
  // Field 3 with wire type 2 gives key 0x1A.
  AppendVarint(out, (static_cast<std::uint64_t>(field) << 3) | wire);
}

void AppendVarintField(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t v) {
  AppendKey(out, field, kVarint);
  AppendVarint(out, v);
}

void AppendBytesField(std::vector<std::uint8_t>& out, std::uint32_t field,
                      std::span<const std::uint8_t> bytes) {
  AppendKey(out, field, kLengthDelimited);
  // The length goes ahead of the bytes, as LengthDelimited reads it.
  AppendVarint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendBytesField(std::vector<std::uint8_t>& out, std::uint32_t field, std::string_view bytes) {
  AppendBytesField(out, field,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace protowire
}  // namespace kinesis
