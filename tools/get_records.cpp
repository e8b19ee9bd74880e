/*
 * Turns the JSON output of `aws kinesis get-records` into an event text with one entry per record,
 * built by appending fixed keys and escaped values. Parsing goes through REFLECT_RECORD
 * descriptions; the arrival time alone has its own UnmarshalJSON, which takes either a JSON number
 * or a quoted ISO 8601 time that IsoToSeconds turns into seconds. Failures come back as message
 * text, success as an empty string, with the result in `event`.
 */
#include "get_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/write.h"
#include "reflect/describe.h"
#include "reflect/reflect.h"

namespace kdtool {

// An arrival time as the event has it: the JSON number text of seconds
// since the Unix epoch.
struct ArrivalSeconds {
  // Left empty unless UnmarshalJSON ran; an empty one is written into the event as 0.
  std::string number;
  reflect::error UnmarshalJSON(std::string_view raw);
};

// One record of the CLI's output.
struct CliRecord {
  std::string SequenceNumber;
  ArrivalSeconds ApproximateArrivalTimestamp;
  std::string Data;
  std::string PartitionKey;
  std::string EncryptionType;
};
REFLECT_RECORD(kdtool, CliRecord, (),
               (SequenceNumber, ApproximateArrivalTimestamp, Data, PartitionKey, EncryptionType))

// The CLI's output; NextShardIterator and MillisBehindLatest have no place
// in the event.
struct CliOutput {
  // Optional so that a missing "Records" key, which fails, can be told from an empty array, which
  // gives an event with no records.
  std::optional<std::vector<CliRecord>> Records;
};
REFLECT_RECORD(kdtool, CliOutput, (), (Records))

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day ends the year. For 1970-01-01: y becomes 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads `count` digits at `at` of `text` into `out`.
bool Digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  // Fails rather than reading past the end.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// The seconds since the Unix epoch of an ISO 8601 time with a zone
// ("2024-05-02T09:14:07.31Z", "2024-05-02T11:14:07+02:00"), as a JSON
// number text; nothing for any other text or a time before 1970.
std::optional<std::string> IsoToSeconds(std::string_view t) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The fixed layout "YYYY-MM-DDTHH:MM:SS" takes 19 characters; the separator may be 'T', 't' or a
  // space.
  if (!Digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, month) ||
      t[7] != '-' || !Digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !Digits(t, 11, 2, hour) || t[13] != ':' || !Digits(t, 14, 2, minute) || t[16] != ':' ||
      !Digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  // A second of 60 is accepted; a day is checked only against 1 to 31.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  // The fraction is kept as its digit text, of any length and never rounded; a '.' with no digit
  // after it is rejected.
  if (at < t.size() && t[at] == '.') {
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
      fraction += t[at];
    if (fraction.empty()) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    unsigned oh = 0, om = 0;
    // Takes "+02:00" or "+0200"; the colon decides where the minutes start and how many characters
    // the offset takes.
    const bool colon = at + 3 < t.size() && t[at + 3] == ':';
    if (!Digits(t, at + 1, 2, oh) || !Digits(t, at + (colon ? 4 : 3), 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200, subtracted below, so 11:14:07 local becomes 09:14:07 UTC.
    offset = (t[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    at += colon ? 6 : 5;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const std::int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Also catches times that fall before 1970 only once the offset is taken off, as
  // 1970-01-01T00:30:00+01:00 gives -1800.
  if (seconds < 0) return std::nullopt;
  // ".310" becomes ".31"; ".000" leaves no fraction at all.
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  return std::to_string(seconds) + (fraction.empty() ? "" : "." + fraction);
}

}  // namespace

reflect::error ArrivalSeconds::UnmarshalJSON(std::string_view raw) {
  // A quoted value takes the ISO 8601 path; anything else must parse as a JSON number.
  if (!raw.empty() && raw.front() == '"') {
    std::string text;
    if (reflect::error err = json::Unmarshal(raw, text)) return err;
    std::optional<std::string> seconds = IsoToSeconds(text);
    if (!seconds) {
      return reflect::TextError{"ApproximateArrivalTimestamp \"" + text +
                                "\" is not an ISO 8601 time with a zone, from 1970 on"};
    }
    number = std::move(*seconds);
    return {};
  }
  double check = 0;
  if (reflect::error err = json::Unmarshal(raw, check)) return err;
  // The raw text is kept, not the double, so no digits are lost to rounding; `check` only proves
  // it is a number.
  number = raw;
  return {};
}

std::string EventFromGetRecords(std::string_view cli_output, const RecordsOrigin& origin,
                                std::string& event) {
  CliOutput output;
  if (reflect::error err = json::Unmarshal(cli_output, output)) return err.Error();
  if (!output.Records) return "no \"Records\": not the output of aws kinesis get-records";
  // arn:aws:kinesis:<region>:<account>:stream/<name>
  std::string region;
  // The region is the text between the third and fourth colons of the ARN; it stays empty when
  // there are fewer colons.
  if (std::size_t a = origin.stream_arn.find(':', origin.stream_arn.find(':') + 1);
      a != std::string::npos) {
    if (std::size_t b = origin.stream_arn.find(':', a + 1); b != std::string::npos) {
      const std::size_t c = origin.stream_arn.find(':', b + 1);
      if (c != std::string::npos) region = origin.stream_arn.substr(b + 1, c - b - 1);
    }
  }
  event = "{\"Records\":[";
  bool first = true;
  for (const CliRecord& r : *output.Records) {
    if (!first) event += ',';
    first = false;
    event += "{\"kinesis\":{\"kinesisSchemaVersion\":\"1.0\",\"partitionKey\":";
    json::AppendString(event, r.PartitionKey);
    event += ",\"sequenceNumber\":";
    json::AppendString(event, r.SequenceNumber);
    event += ",\"data\":";
    json::AppendString(event, r.Data);
    event += ",\"approximateArrivalTimestamp\":";
    // The number text goes in bare, since it is already JSON.
    event +=
        r.ApproximateArrivalTimestamp.number.empty() ? "0" : r.ApproximateArrivalTimestamp.number;
    // encryptionType is left out when the record has none.
    if (!r.EncryptionType.empty()) {
      event += ",\"encryptionType\":";
      json::AppendString(event, r.EncryptionType);
    }
    event += "},\"eventSource\":\"aws:kinesis\",\"eventVersion\":\"1.0\",\"eventID\":";
    // The event ID joins the shard ID and the sequence number with a colon.
    json::AppendString(event, origin.shard_id + ":" + r.SequenceNumber);
    event += ",\"eventName\":\"aws:kinesis:record\",\"invokeIdentityArn\":";
    json::AppendString(event, origin.role_arn);
    event += ",\"awsRegion\":";
    json::AppendString(event, region);
    event += ",\"eventSourceARN\":";
    json::AppendString(event, origin.stream_arn);
    event += '}';
  }
  event += "]}\n";
  // An empty message means success.
  return "";
}

}  // namespace kdtool
