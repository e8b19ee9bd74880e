// Decoding of record data: inflating, text, JSON, CloudWatch Logs messages.
#include "kinesis/decode.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "json/tree.h"
#include "textbase/utf8.h"

namespace kinesis::wire {

// A subscription message as CloudWatch Logs writes it.
struct LogEvent {
  std::string ID;
  std::int64_t Timestamp = 0;
  std::string Message;
};
REFLECT_RECORD(kinesis::wire, LogEvent, (), (ID, Timestamp, Message))
constexpr std::array<json::MemberName, 3> json_names(const LogEvent*) {
  // Maps each member to the camel-case JSON name that the subscription message uses.
  return {{{"ID", "id"}, {"Timestamp", "timestamp"}, {"Message", "message"}}};
}

struct SubscriptionMessage {
  std::string MessageType;
  std::string Owner;
  std::string LogGroup;
  std::string LogStream;
  std::vector<std::string> SubscriptionFilters;
  std::vector<LogEvent> LogEvents;
};
REFLECT_RECORD(kinesis::wire, SubscriptionMessage, (),
               (MessageType, Owner, LogGroup, LogStream, SubscriptionFilters, LogEvents))
constexpr std::array<json::MemberName, 6> json_names(const SubscriptionMessage*) {
  return {{{"MessageType", "messageType"},
           {"Owner", "owner"},
           {"LogGroup", "logGroup"},
           {"LogStream", "logStream"},
           {"SubscriptionFilters", "subscriptionFilters"},
           {"LogEvents", "logEvents"}}};
}

}  // namespace kinesis::wire

namespace kinesis {

namespace {

std::string_view kindName(Compression kind) {
  // Every kind other than gzip is named zlib; it is called only for compressed data.
  return kind == Compression::kGzip ? "gzip" : "zlib";
}

// Whether the JSON text `text` names the members that make a subscription
// message.
bool looksLikeSubscription(std::string_view text) {
  // A cheap text search before a full typed read; the names may appear anywhere in the text, so
  // json::Unmarshal still makes the final call.
  return text.find("\"messageType\"") != std::string_view::npos &&
         text.find("\"logEvents\"") != std::string_view::npos;
}

}  // namespace

Compression DetectCompression(std::span<const std::uint8_t> data) {
  // The gzip magic followed by compression method 8, deflate.
  if (data.size() >= 3 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 8)
    return Compression::kGzip;
  // A deflate stream's header: method 8, a window of at most 32 KiB, check
  // bits that make the two bytes a multiple of 31, no preset dictionary.
  if (data.size() >= 2 && (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7 &&
      (data[0] * 256 + data[1]) % 31 == 0 && (data[1] & 0x20) == 0)
    return Compression::kZlib;
  // Data that matches neither header is taken as not compressed, even if it is.
  return Compression::kNone;
}

std::string Inflate(std::span<const std::uint8_t> data, Compression kind, std::size_t max_out,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  z_stream z{};
  // Window bits 15 + 16 make zlib expect a gzip wrapper; 15 alone, a zlib header.
  if (inflateInit2(&z, kind == Compression::kGzip ? 15 + 16 : 15) != Z_OK)
    return "cannot start inflating";
  std::string problem;
  // zlib's input pointer is not const; inflate only reads through it.
  z.next_in = const_cast<Bytef*>(data.data());
  std::size_t fed = 0;
  int rc = Z_OK;
  for (;;) {
    // The input in pieces that avail_in can hold.
    if (z.avail_in == 0 && fed < data.size()) {
      // avail_in is a uInt, so input is handed over in pieces of at most 1 GiB; `fed` counts the
      // bytes handed over so far.
      const std::size_t piece = std::min<std::size_t>(data.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(data.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    // With the output full, inflating stops with a problem instead of growing past the limit;
    // `out` keeps the first max_out bytes.
    if (out.size() == max_out) {
      problem =
          "inflated data larger than " + std::to_string(max_out) + " bytes: the rest left out";
      break;
    }
    // Grows the output by as much as is already there, at least 64 KiB, so `out` roughly doubles
    // each round, capped by the bytes left under the limit and by what avail_out can hold: at 100
    // KiB with a 4 MiB limit, 100 KiB more.
    const std::size_t room = std::min<std::size_t>(
        {max_out - out.size(), std::max<std::size_t>(out.size(), 64 * 1024), std::size_t{1} << 30});
    const std::size_t before = out.size();
    out.resize(before + room);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    // Trimmed back to what inflate actually wrote.
    out.resize(before + room - z.avail_out);
    if (rc == Z_STREAM_END) {
      // fed - avail_in is the offset of the first byte inflate has not consumed.
      const std::span<const std::uint8_t> rest = data.subspan(fed - z.avail_in);
      if (rest.empty()) break;
      // A gzip file is a series of members (what `cat a.gz b.gz` makes):
      // each further member inflates onto the end of the ones before it.
      if (kind == Compression::kGzip && DetectCompression(rest) == Compression::kGzip &&
          inflateReset(&z) == Z_OK)
        continue;
      problem = "data after the " + std::string(kindName(kind)) + " stream";
      break;
    }
    // No progress with every input byte consumed means the stream ended early; other buffer errors
    // just loop for more input or room.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == data.size()) {
      problem = std::string(kindName(kind)) + " data cut short";
      break;
    }
    // Any other code, such as a data or memory error, ends inflating.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      problem = "corrupt " + std::string(kindName(kind)) + " data" +
                (z.msg != nullptr ? std::string(": ") + z.msg : std::string());
      break;
    }
  }
  // Run on every path once inflateInit2 succeeded, freeing zlib's state.
  inflateEnd(&z);
  return problem;
}

bool IsUtf8(std::string_view text) {
  return textbase::IsValidUtf8(text);
}

reflect::Any DecodeText(std::string text) {
  wire::SubscriptionMessage read;
  // A non-empty result from Unmarshal is taken as failure, and the text is then read as a plain
  // JSON tree.
  if (!looksLikeSubscription(text) || json::Unmarshal(text, read)) {
    reflect::Any tree;
    // When it is not JSON either, the text itself is kept.
    if (json::ReadTree(text, tree)) return reflect::Any(std::move(text));
    return tree;
  }
  logs::SubscriptionMessage message;
  message.MessageType = std::move(read.MessageType);
  message.Owner = std::move(read.Owner);
  message.LogGroup = std::move(read.LogGroup);
  message.LogStream = std::move(read.LogStream);
  message.SubscriptionFilters = std::move(read.SubscriptionFilters);
  message.LogEvents.reserve(read.LogEvents.size());
  for (wire::LogEvent& e : read.LogEvents) {
    // Each event's message is decoded as text in turn, so a JSON log line becomes a tree.
    message.LogEvents.push_back({std::move(e.ID), e.Timestamp, DecodeText(std::move(e.Message))});
  }
  return message;
}

bool Decode(std::span<const std::uint8_t> data, const DecodeLimits& limits, DecodedData& out,
            std::size_t* inflated_size) {
  const Compression kind = DetectCompression(data);
  std::vector<std::uint8_t> inflated;
  std::string problem;
  std::span<const std::uint8_t> content = data;
  if (kind != Compression::kNone) {
    problem = Inflate(data, kind, limits.MaxInflatedBytes, inflated);
    content = inflated;
    if (inflated_size != nullptr) *inflated_size = inflated.size();
  }
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  reflect::Any value;
  // Empty or non-UTF-8 content: uncompressed data gives false with `out` untouched, while inflated
  // bytes are still returned so Compression and Problem are shown.
  if (!content.empty() && IsUtf8(text)) {
    value = DecodeText(std::string(text));
  } else if (kind == Compression::kNone) {
    return false;
  } else {
    // Inflating grew capacity ahead of need; the excess is dropped before the bytes are kept.
    inflated.shrink_to_fit();
    value = std::move(inflated);
  }
  out.Compression = kind == Compression::kNone ? std::string() : std::string(kindName(kind));
  out.Value = std::move(value);
  out.Problem = std::move(problem);
  return true;
}

}  // namespace kinesis
