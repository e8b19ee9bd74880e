// Decoding of record data for people to read: compressed data inflated,
// UTF-8 text shown as text, JSON as a typed tree, and the messages that
// CloudWatch Logs subscriptions deliver as their own typed record.
#ifndef KINESIS_DECODE_H_
#define KINESIS_DECODE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "reflect/reflect.h"

namespace logs {

// One log event of a CloudWatch Logs subscription message. Message is the
// event's text decoded as record data is (see kinesis::Decode): a JSON tree
// when the text is JSON, else the text itself.
struct LogEvent {
  std::string ID;
  std::int64_t Timestamp = 0;  // milliseconds since the Unix epoch
  reflect::Any Message;
};
REFLECT_RECORD(logs, LogEvent, (), (ID, Timestamp, Message))

// The message that a CloudWatch Logs subscription writes to a stream (as
// gzip data): the log group and stream the events come from and the events.
struct SubscriptionMessage {
  std::string MessageType;  // "DATA_MESSAGE", or "CONTROL_MESSAGE" for a check
  std::string Owner;        // the account id of the log group
  std::string LogGroup;
  std::string LogStream;
  std::vector<std::string> SubscriptionFilters;
  std::vector<LogEvent> LogEvents;
};
REFLECT_RECORD(logs, SubscriptionMessage, (),
               (MessageType, Owner, LogGroup, LogStream, SubscriptionFilters, LogEvents))

}  // namespace logs

namespace kinesis {

// What decoding may spend on one piece of data.
struct DecodeLimits {
  // The most bytes that inflating compressed data gives; the rest is left
  // out, and said so.
  std::size_t MaxInflatedBytes = std::size_t{4} << 20;
};

// One piece of data decoded: a stream record's (SubSequenceNumber absent)
// or a user record's of an aggregate.
struct DecodedData {
  int RecordIndex = 0;             // the stream record's position in the batch, from 0
  std::string_view EventID;        // the stream record's event id
  reflect::Any SubSequenceNumber;  // the user record's (std::uint64_t), or absent
  std::string Compression;         // "gzip", "zlib", or empty when not compressed
  // The content: a logs::SubscriptionMessage, a JSON tree (json/tree.h), the
  // text (std::string) when it is UTF-8 but not JSON, or the inflated bytes
  // (std::vector<std::uint8_t>) when they are neither.
  reflect::Any Value;
  // Why the content is not all there (compressed data corrupt, cut short or
  // inflating past the limit); empty when it is.
  std::string Problem;
};
REFLECT_RECORD(kinesis, DecodedData, (),
               (RecordIndex, EventID, SubSequenceNumber, Compression, Value, Problem))

// The kinds of compression recognised by their headers.
enum class Compression { kNone, kGzip, kZlib };

// The compression `data` starts with: gzip (1f 8b 08), zlib (a deflate
// header whose check bits are right), or none.
[[nodiscard]] Compression DetectCompression(std::span<const std::uint8_t> data);

// Inflates `data` (compressed as `kind`, not kNone) into `out`, at most
// `max_out` bytes. Gzip data may hold several members one after another;
// they inflate into one. Returns the problem that stopped it, empty when
// the whole stream was inflated within the limit; `out` holds what was
// inflated either way.
[[nodiscard]] std::string Inflate(std::span<const std::uint8_t> data, Compression kind,
                                  std::size_t max_out, std::vector<std::uint8_t>& out);

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
[[nodiscard]] bool IsUtf8(std::string_view text);

// The readable content of the text `text`: a logs::SubscriptionMessage when
// it is the JSON of one, else its JSON tree, else the text itself.
[[nodiscard]] reflect::Any DecodeText(std::string text);

// Decodes `data`: inflates it when compressed, then shows it as text, JSON
// or a subscription message where it is one. Fills Compression, Value and
// Problem of `out` and returns true; returns false, leaving `out` as it
// was, when there is nothing to show beyond the raw bytes (data that is
// neither compressed nor UTF-8 text, or empty). `inflated`, when given, is
// set to the number of bytes inflated (0 for data not compressed).
[[nodiscard]] bool Decode(std::span<const std::uint8_t> data, const DecodeLimits& limits,
                          DecodedData& out, std::size_t* inflated = nullptr);

}  // namespace kinesis

#endif  // KINESIS_DECODE_H_
