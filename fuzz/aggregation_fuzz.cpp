// The aggregate reader on arbitrary bytes, twice: as a record's data as it
// comes, and as the message of an aggregate whose digest matches it (the
// way a crafted aggregate gets past the digest). Never a fault; an
// aggregate that is read keeps every text inside the message, holds no more
// records and data than the message has room for, shows every sequence with
// its length as capacity, dumps, and encoded again reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "blurt/blurt.h"
#include "fuzz_util.h"
#include "kinesis/aggregation.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// The smallest encoded record: its key and length, and inside it the
// partition key index (key, value) and empty data (key, length).
constexpr std::size_t kSmallestRecord = 6;

bool Inside(std::string_view text, Bytes message) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return text.empty() ||
         (p >= message.data() && p + text.size() <= message.data() + message.size());
}

// The text a field of dynamic type holds: a view, or nothing.
bool HeldTextInside(const reflect::Any& v, Bytes message) {
  if (!v.has_value()) return true;
  if (v.type() != reflect::TypeOf<std::string_view>()) return false;
  return Inside(*static_cast<const std::string_view*>(v.ref().word), message);
}

void CheckAggregate(const std::vector<kinesis::UserRecord>& users, Bytes message) {
  fuzz::Check(users.size() <= message.size() / kSmallestRecord, "more records than room");
  fuzz::Check(users.capacity() == users.size(), "records with spare capacity");
  std::size_t data = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const kinesis::UserRecord& u = users[i];
    fuzz::Check(u.SubSequenceNumber == i, "records out of order");
    fuzz::Check(Inside(u.PartitionKey, message), "a partition key outside the message");
    fuzz::Check(HeldTextInside(u.ExplicitHashKey, message), "a hash key outside the message");
    fuzz::Check(u.Data.capacity() == u.Data.size(), "data with spare capacity");
    data += u.Data.size();
    if (u.Tags) {
      fuzz::Check(!u.Tags->empty() && u.Tags->capacity() == u.Tags->size(), "tags' capacity");
      for (const kinesis::Tag& t : *u.Tags) {
        fuzz::Check(Inside(t.Key, message), "a tag key outside the message");
        fuzz::Check(HeldTextInside(t.Value, message), "a tag value outside the message");
      }
    }
  }
  fuzz::Check(data <= message.size(), "more data than the message");

  const std::string shown = blurt::Sdump(users);
  const std::vector<std::uint8_t> again = kinesis::EncodeAggregate(users);
  std::vector<kinesis::UserRecord> reread;
  fuzz::Check(kinesis::Deaggregate(again, reread) == kinesis::AggregateStatus::kAggregated,
              "an encoded aggregate does not read back");
  fuzz::Check(blurt::Sdump(reread) == shown, "an encoded aggregate reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  std::vector<kinesis::UserRecord> users;

  // As a record's data: only a framed aggregate gets past the digest.
  if (kinesis::Deaggregate(input, users) == kinesis::AggregateStatus::kAggregated) {
    CheckAggregate(users, input.subspan(kinesis::kAggregationMagic.size(),
                                        size - kinesis::kAggregationMagic.size() -
                                            kinesis::kAggregationDigestSize));
  } else {
    fuzz::Check(users.empty() && users.capacity() == 0, "records left after a rejection");
  }

  // As a message under a matching digest.
  const std::vector<std::uint8_t> framed = kinesis::FrameAggregate(input);
  const kinesis::AggregateStatus st = kinesis::Deaggregate(framed, users);
  fuzz::Check(st == kinesis::AggregateStatus::kAggregated ||
                  st == kinesis::AggregateStatus::kMalformed ||
                  st == kinesis::AggregateStatus::kIndexOutOfRange,
              "a framed message rejected by its frame");
  if (st == kinesis::AggregateStatus::kAggregated) {
    CheckAggregate(users, Bytes(framed).subspan(kinesis::kAggregationMagic.size(), size));
  }
  return 0;
}
