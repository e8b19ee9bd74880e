#include "function/handler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "json/base64.h"
#include "json/internal/scan.h"
#include "json/json.h"
#include "json/write.h"
#include "kinesis/aggregation.h"
#include "kinesis/decode.h"
#include "strfmt/strfmt.h"
#include "strfmt/writer.h"
#include "textbase/json_string.h"
#include "textbase/utf8.h"

namespace function {

namespace {

// Appends `text` as a JSON string, with its quotes, as the log writes its
// strings: bytes that are not UTF-8 become \udc80 to \udcff.
void appendJson(std::string& out, std::string_view text) {
  textbase::AppendJsonString(out, text, textbase::InvalidUtf8::kEscapeByte);
}

// The seconds since the Unix epoch of `t`: from its nanosecond count where
// that fits in 64 bits, else (the zero time point of an absent timestamp,
// say, or a timestamp centuries away) from its whole seconds, where the
// count would wrap around to another instant.
double epochSeconds(const kinesis::EpochSeconds& t) {
  constexpr std::int64_t kMostSeconds = INT64_MAX / timepoint::kSecond - 1;
  if (t.Unix() >= -kMostSeconds && t.Unix() <= kMostSeconds) {
    return static_cast<double>(t.UnixNano()) / 1e9;
  }
  return static_cast<double>(t.Unix()) + t.Nanosecond() / 1e9;
}

// "1 record", "2 records": a count with its noun, for the lines the
// function adds to a dump.
std::string counted(std::uint64_t n, std::string_view noun) {
  std::string text = std::to_string(n);
  text.append(" ").append(noun);
  if (n != 1) text += 's';
  return text;
}

// The output settings, written once at start (SetOutputSettings).
OutputSettings settings;

// Whether the settings leave the output as it is without them (the
// expansion bound aside, which only a batch that passes it meets).
bool plainOutput() {
  return settings.data == DataView::kHex && settings.maxDataBytes == 0 &&
         settings.maxOutputBytes == 0;
}

bool decoding() {
  return settings.data == DataView::kDecoded || settings.data == DataView::kBoth;
}

// The printer's configuration for the dump: Config with the data caps.
blurt::ConfigState dumpConfig() {
  blurt::ConfigState cs = blurt::Config;
  if (settings.data == DataView::kNone || settings.data == DataView::kDecoded) {
    cs.MaxBytes = -1;
  } else if (settings.maxDataBytes != 0) {
    cs.MaxBytes =
        static_cast<std::int64_t>(std::min<std::uint64_t>(settings.maxDataBytes, INT64_MAX));
  }
  return cs;
}

// a * b, or the largest count when that does not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The bytes of a batch that the expansion bound is relative to.
template <class Batch>
std::uint64_t batchBytes(const Batch& batch) {
  std::uint64_t n = 0;
  if (!batch.Records) return n;
  for (const kinesis::EventRecord& r : *batch.Records) {
    n += r.Kinesis.PartitionKey.size();
    if (r.Kinesis.Data) n += r.Kinesis.Data->size();
  }
  return n;
}

// The size of the text an interface slot holds; 0 when it holds none.
std::size_t heldTextSize(const reflect::Any& a) {
  if (!a.has_value()) return 0;
  const reflect::Value v = reflect::Value::Of(a.ref());
  return v.kind() == reflect::Kind::String ? v.Len() : 0;
}

// What a user record counts for under the expansion bound.
std::uint64_t userRecordCost(const kinesis::UserRecord& u) {
  std::uint64_t n =
      kUserRecordCost + u.PartitionKey.size() + heldTextSize(u.ExplicitHashKey) + u.Data.size();
  if (u.Tags) {
    for (const kinesis::Tag& t : *u.Tags)
      n += t.Key.size() + heldTextSize(t.Value);
  }
  return n;
}

// A sink that keeps at most `cap` bytes of a dump, cut after its last whole
// line, and counts the bytes past the cut.
class BudgetWriter final : public strfmt::Writer {
 public:
  explicit BudgetWriter(std::uint64_t cap) : cap_(cap) {}
  void Write(std::string_view s) override {
    if (cut_) {
      leftOut_ += s.size();
      return;
    }
    kept_.append(s);
    if (kept_.size() <= cap_) return;
    // A line feed never falls inside a UTF-8 character.
    const std::size_t lf = kept_.rfind('\n', static_cast<std::size_t>(cap_) - 1);
    const std::size_t end = lf == std::string::npos ? 0 : lf + 1;
    leftOut_ = kept_.size() - end;
    kept_.resize(end);
    cut_ = true;
  }
  bool cut() const { return cut_; }
  std::uint64_t leftOut() const { return leftOut_; }
  std::string& kept() { return kept_; }

 private:
  std::uint64_t cap_;
  std::string kept_;
  std::uint64_t leftOut_ = 0;
  bool cut_ = false;
};

// The number of records whose dump ends within `text`: elements closed at
// depth 2 (a line of two indentation units and "}") in its first `values`
// top-level values, the batch and its aggregated records.
std::size_t wholeRecords(std::string_view text, std::size_t values) {
  std::size_t n = 0, value = 0, start = 0;
  while (start < text.size() && value < values) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line == "}") {
      ++value;
    } else if (line == "  }" || line == "  },") {
      ++n;
    }
    start = end + 1;
  }
  return n;
}

// Writes `text` to the invocation's output as one block.
void writeText(const hosting::OutputSink& output, std::string_view text) {
  output.WriteDump([text](strfmt::Writer& out) { out.Write(text); });
}

// Writes the dump of `values` to the invocation's output as one block.
// `records` is how many records the first `recordValues` values hold (for
// the line of an output cut); `notes` are lines that follow the dump.
// `more`, when set, dumps further values after `values` (one at a time, so
// that they need not be held all at once) and may add to the notes.
using DumpMore = std::function<void(const blurt::ConfigState&, strfmt::Writer&, std::string&)>;

void writeDump(const hosting::OutputSink& output, std::span<const reflect::AnyRef> values,
               std::size_t recordValues = 1, std::size_t records = 0, std::string notes = {},
               const DumpMore& more = {}) {
  if (plainOutput() && notes.empty() && !more) {
    output.WriteDump([values](strfmt::Writer& out) { blurt::Config.FdumpValues(out, values); });
    return;
  }
  const blurt::ConfigState cs = dumpConfig();
  if (settings.maxOutputBytes == 0) {
    // Written as it is made: the dump of aggregates or decoded data can be
    // many times the batch.
    output.WriteDump([&](strfmt::Writer& out) {
      cs.FdumpValues(out, values);
      if (more) more(cs, out, notes);
      out.Write(notes);
    });
    return;
  }
  BudgetWriter out(settings.maxOutputBytes);
  cs.FdumpValues(out, values);
  if (more) more(cs, out, notes);
  out.Write(notes);
  if (out.cut()) {
    const std::size_t whole = std::min(records, wholeRecords(out.kept(), recordValues));
    out.kept() += strfmt::Sprintf(
        "<output cut at %s: %s and %s left out (KINESIS_DUMP_MAX_OUTPUT_BYTES)>\n",
        counted(settings.maxOutputBytes, "byte"), counted(records - whole, "record"),
        counted(out.leftOut(), "byte"));
  }
  writeText(output, out.kept());
}

// Hands `emit` the decoded data of the batch's records (and of
// `aggregates`' user records) one at a time, in batch order, within `budget`
// inflated bytes in all; a note is added to `notes` when the budget ran out.
template <class Batch, class Emit>
void decodeEach(const Batch& batch, const std::vector<kinesis::AggregatedRecord>& aggregates,
                std::uint64_t budget, std::string& notes, Emit emit) {
  if (!batch.Records) return;
  std::size_t skipped = 0;
  auto one = [&](std::span<const std::uint8_t> data, int index, std::string_view id,
                 reflect::Any sub) {
    const bool compressed = kinesis::DetectCompression(data) != kinesis::Compression::kNone;
    if (compressed && budget == 0) {
      ++skipped;
      return;
    }
    kinesis::DecodeLimits limits;
    limits.MaxInflatedBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(settings.maxInflatedBytes, budget));
    kinesis::DecodedData d;
    d.RecordIndex = index;
    d.EventID = id;
    d.SubSequenceNumber = std::move(sub);
    std::size_t inflated = 0;
    if (!kinesis::Decode(data, limits, d, &inflated)) return;
    budget -= std::min<std::uint64_t>(budget, inflated);
    emit(d);
  };
  std::size_t next = 0;
  for (std::size_t i = 0; i < batch.Records->size(); ++i) {
    const kinesis::EventRecord& r = (*batch.Records)[i];
    if (next < aggregates.size() && aggregates[next].RecordIndex == static_cast<int>(i)) {
      for (const kinesis::UserRecord& u : aggregates[next].UserRecords)
        one(u.Data, static_cast<int>(i), r.EventID, reflect::Any(u.SubSequenceNumber));
      ++next;
      continue;
    }
    if (r.Kinesis.Data) one(*r.Kinesis.Data, static_cast<int>(i), r.EventID, reflect::Any());
  }
  if (skipped != 0)
    notes += strfmt::Sprintf(
        "<decoding stopped: %s not inflated, past %d times the batch's bytes "
        "(KINESIS_DUMP_MAX_EXPANSION)>\n",
        counted(skipped, "compressed blob"), settings.maxExpansion);
}

// One block: the batch, its aggregated records, and its decoded data. One
// call, so that they stay one block even when invocations run side by side.
template <class Batch>
void dumpBatch(const hosting::InvocationContext& ctx, const Batch& batch,
               const std::vector<kinesis::AggregatedRecord>& aggregates, std::size_t userRecords,
               std::string notes, std::uint64_t decodeBudget) {
  std::vector<reflect::AnyRef> values;
  values.reserve(aggregates.size() + 1);
  // The batch itself, not a reference to it, so the dump starts with its type.
  values.push_back(reflect::Ref(batch));
  for (const kinesis::AggregatedRecord& aggregate : aggregates)
    values.push_back(reflect::Ref(aggregate));
  const std::size_t records = (batch.Records ? batch.Records->size() : 0) + userRecords;
  DumpMore decoded;
  if (decoding()) {
    // Each decoded value is dumped as soon as it is made, then let go.
    decoded = [&](const blurt::ConfigState& cs, strfmt::Writer& out, std::string& more_notes) {
      decodeEach(batch, aggregates, decodeBudget, more_notes,
                 [&](const kinesis::DecodedData& d) { cs.FdumpValues(out, {reflect::Ref(d)}); });
    };
  }
  writeDump(ctx.Output(), values, aggregates.size() + 1, records, std::move(notes), decoded);
}

// The record lines of the batch, written as one block.
template <class Batch>
void writeRecordLines(const hosting::InvocationContext& ctx, const Batch& batch) {
  std::string lines;
  // One stamp for the batch's lines, as for the objects of a dump's run.
  const std::string stamp = ctx.Output().LineStamp();
  if (batch.Records) {
    for (const kinesis::EventRecord& r : *batch.Records)
      lines += RecordLine(r, settings, ctx.Info().AwsRequestID, stamp);
  }
  ctx.Output().WriteLines(lines);
}

// Dumps `batch` (a kinesis::EventBatch or a kinesis::WindowedEventBatch) as
// the settings ask: as it is, or with the user records of its aggregates.
template <class Batch>
void handleBatch(const hosting::InvocationContext& ctx, const Batch& batch, bool deaggregate) {
  if (!ctx.Output().DumpsWanted()) return;
  if (settings.recordLines) {
    writeRecordLines(ctx, batch);
    return;
  }
  if (!deaggregate) {
    // What decoding may inflate in all (only decoding needs it).
    const std::uint64_t budget =
        decoding() ? saturatingProduct(settings.maxExpansion, batchBytes(batch)) : 0;
    dumpBatch(ctx, batch, {}, 0, {}, budget);
    return;
  }
  // What the user records may hold in all.
  const std::uint64_t bytes = batchBytes(batch);
  const std::uint64_t budget = saturatingProduct(settings.maxExpansion, bytes);
  std::uint64_t used = 0;
  std::size_t shown = 0, leftOut = 0, pastCount = 0;
  std::vector<kinesis::AggregatedRecord> aggregates;
  if (batch.Records) {
    for (std::size_t i = 0; i < batch.Records->size(); ++i) {
      const kinesis::EventRecord& record = (*batch.Records)[i];
      if (!record.Kinesis.Data) continue;
      kinesis::AggregatedRecord& aggregate = aggregates.emplace_back();
      // Only the user records within the count bound are held.
      const std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(settings.maxUserRecords - shown, SIZE_MAX));
      std::size_t held = 0;
      if (kinesis::Deaggregate(*record.Kinesis.Data, aggregate.UserRecords, room, &held) !=
          kinesis::AggregateStatus::kAggregated) {
        aggregates.pop_back();
        continue;
      }
      pastCount += held - aggregate.UserRecords.size();
      aggregate.RecordIndex = static_cast<int>(i);
      aggregate.EventID = record.EventID;
      std::vector<kinesis::UserRecord>& users = aggregate.UserRecords;
      std::size_t keep = 0;
      while (leftOut == 0 && keep < users.size()) {
        const std::uint64_t cost = userRecordCost(users[keep]);
        if (cost > budget - used) break;
        used += cost;
        ++keep;
      }
      leftOut += users.size() - keep;
      shown += keep;
      users.erase(users.begin() + static_cast<std::ptrdiff_t>(keep), users.end());
    }
  }
  std::string notes;
  if (pastCount != 0) {
    notes = strfmt::Sprintf(
        "<user records cut: %d left out, past %s "
        "(KINESIS_DUMP_MAX_USER_RECORDS raises the bound)>\n",
        pastCount, counted(settings.maxUserRecords, "user record"));
  }
  if (leftOut != 0) {
    notes += strfmt::Sprintf(
        "<user records cut: %d left out, past %d times the batch's %d bytes "
        "(KINESIS_DUMP_MAX_EXPANSION raises the bound)>\n",
        leftOut, settings.maxExpansion, bytes);
  }
  dumpBatch(ctx, batch, aggregates, shown, std::move(notes), budget - used);
}

// Handles one event: a plain one as before, one of a tumbling window with
// its window's fields and the reply that hands its state back.
hosting::HandlerResult handleEvent(const hosting::InvocationContext& ctx,
                                   kinesis::reading::EventBatch& event, bool deaggregate) {
  if (!event.Windowed()) {
    handleBatch(ctx, kinesis::TakeBatch(event), deaggregate);
    return {};
  }
  hosting::HandlerResult result{kinesis::WindowReply(event), {}, {}};
  std::vector<std::string> bad;
  const kinesis::WindowedEventBatch batch = kinesis::TakeWindowedBatch(event, bad);
  for (const std::string& field : bad) {
    result.warnings.push_back("tumbling window: the event's \"" + field +
                              "\" is of the wrong JSON kind; " +
                              (field == "state" ? "the reply's state is {}" : "it is shown empty"));
  }
  handleBatch(ctx, batch, deaggregate);
  return result;
}

}  // namespace

reflect::error handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch) {
  handleBatch(ctx, batch, false);
  return {};
}

reflect::error deaggregatingHandler(const hosting::InvocationContext& ctx,
                                    kinesis::EventBatch batch) {
  handleBatch(ctx, batch, true);
  return {};
}

hosting::HandlerResult eventHandler(const hosting::InvocationContext& ctx,
                                    kinesis::reading::EventBatch event) {
  return handleEvent(ctx, event, false);
}

hosting::HandlerResult deaggregatingEventHandler(const hosting::InvocationContext& ctx,
                                                 kinesis::reading::EventBatch event) {
  return handleEvent(ctx, event, true);
}

reflect::error ParseDeaggregateSetting(const char* value, bool& on) {
  if (value == nullptr || std::strcmp(value, "0") == 0) {
    on = false;
  } else if (std::strcmp(value, "1") == 0) {
    on = true;
  } else {
    return reflect::TextError{strfmt::Sprintf("%s must be unset, 0 or 1, not %q",
                                              kDeaggregateVariable, std::string(value))};
  }
  return {};
}

Handler HandlerFor(bool deaggregate) {
  return deaggregate ? &deaggregatingEventHandler : &eventHandler;
}

namespace {

// Reads the count `text` of the variable `name` into `out`: decimal
// digits, above 0 when `positive`.
reflect::error readCount(const char* name, const char* text, bool positive, std::uint64_t& out) {
  if (text == nullptr) return {};
  const std::string_view t(text);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || t[0] == '+' || ec != std::errc() || end != t.data() + t.size() ||
      (positive && n == 0)) {
    return reflect::TextError{strfmt::Sprintf(
        "%s must be %s, not %q", name,
        positive ? "a whole number above 0" : "a whole number (0: no cap)", std::string(text))};
  }
  out = n;
  return {};
}

// The JSON text `text` without white space outside its strings, in `out`;
// false when `text` is not one JSON value.
bool compactJson(std::string_view text, std::string& out) {
  json::SyntaxError err;
  if (!json::internal::CheckValid(text, json::kMaxDepth, err)) return false;
  out.clear();
  json::AppendCompact(out, text);
  return true;
}

}  // namespace

reflect::error ReadOutputSettings(const char* (*get)(const char*), OutputSettings& out) {
  OutputSettings s;
  if (const char* data = get("KINESIS_DUMP_DATA")) {
    const std::string_view v(data);
    if (v == "hex") {
      s.data = DataView::kHex;
    } else if (v == "none") {
      s.data = DataView::kNone;
    } else if (v == "decoded") {
      s.data = DataView::kDecoded;
    } else if (v == "both") {
      s.data = DataView::kBoth;
    } else {
      return reflect::TextError{strfmt::Sprintf(
          "KINESIS_DUMP_DATA must be unset, hex, none, decoded or both, not %q", std::string(v))};
    }
  }
  if (reflect::error err = readCount("KINESIS_DUMP_MAX_DATA_BYTES",
                                     get("KINESIS_DUMP_MAX_DATA_BYTES"), false, s.maxDataBytes))
    return err;
  if (reflect::error err = readCount("KINESIS_DUMP_MAX_OUTPUT_BYTES",
                                     get("KINESIS_DUMP_MAX_OUTPUT_BYTES"), false, s.maxOutputBytes))
    return err;
  if (reflect::error err = readCount("KINESIS_DUMP_MAX_EXPANSION",
                                     get("KINESIS_DUMP_MAX_EXPANSION"), true, s.maxExpansion))
    return err;
  if (reflect::error err = readCount("KINESIS_DUMP_MAX_USER_RECORDS",
                                     get("KINESIS_DUMP_MAX_USER_RECORDS"), true, s.maxUserRecords))
    return err;
  if (reflect::error err =
          readCount("KINESIS_DUMP_MAX_INFLATED_BYTES", get("KINESIS_DUMP_MAX_INFLATED_BYTES"), true,
                    s.maxInflatedBytes))
    return err;
  if (const char* lines = get("KINESIS_DUMP_RECORD_LINES")) {
    bool on = false;
    if (std::strcmp(lines, "0") == 0) {
      on = false;
    } else if (std::strcmp(lines, "1") == 0) {
      on = true;
    } else {
      return reflect::TextError{strfmt::Sprintf(
          "KINESIS_DUMP_RECORD_LINES must be unset, 0 or 1, not %q", std::string(lines))};
    }
    s.recordLines = on;
  }
  out = s;
  return {};
}

void SetOutputSettings(const OutputSettings& s) {
  settings = s;
}

std::string RecordLine(const kinesis::EventRecord& record, const OutputSettings& s,
                       std::string_view request_id, std::string_view timestamp) {
  const kinesis::Record& k = record.Kinesis;
  std::string line = "{\"timestamp\":\"";
  line += timestamp;
  line += "\",\"level\":\"INFO\"";
  if (!request_id.empty()) {
    line += ",\"requestId\":";
    appendJson(line, request_id);
  }
  const std::string_view id = record.EventID;
  line += ",\"shardId\":";
  appendJson(line, id.substr(0, std::min(id.find(':'), id.size())));
  line += ",\"partitionKey\":";
  appendJson(line, k.PartitionKey);
  line += ",\"sequenceNumber\":";
  appendJson(line, k.SequenceNumber);
  line += strfmt::Sprintf(",\"approximateArrivalTimestamp\":%.3f,\"size\":%d",
                          epochSeconds(k.ApproximateArrivalTimestamp), k.Data ? k.Data->size() : 0);
  const std::span<const std::uint8_t> data =
      k.Data ? std::span<const std::uint8_t>(*k.Data) : std::span<const std::uint8_t>();
  // The data's text: decoded when decoding is on and it decodes to text.
  std::string text;
  std::string_view format = "base64";
  std::string compression;
  if (s.data == DataView::kDecoded || s.data == DataView::kBoth) {
    const kinesis::Compression kind = kinesis::DetectCompression(data);
    std::vector<std::uint8_t> inflated;
    std::span<const std::uint8_t> content = data;
    if (kind != kinesis::Compression::kNone) {
      (void)kinesis::Inflate(
          data, kind,
          static_cast<std::size_t>(std::min<std::uint64_t>(s.maxInflatedBytes, kMaxRecordLine)),
          inflated);
      content = inflated;
      compression = kind == kinesis::Compression::kGzip ? "gzip" : "zlib";
    }
    const std::string_view view(reinterpret_cast<const char*>(content.data()), content.size());
    if (!content.empty() && kinesis::IsUtf8(view)) {
      text.assign(view);
      format = "text";
    }
  }
  if (format == "base64") {
    if (s.data == DataView::kNone) {
      format = "none";
    } else {
      json::AppendBase64(text, data);
    }
  }
  if (!compression.empty()) {
    line += ",\"compression\":";
    appendJson(line, compression);
  }
  // JSON data goes in as itself, on one line, when it fits whole.
  if (format == "text") {
    std::string compact;
    if (compactJson(text, compact) && line.size() + compact.size() + 64 <= kMaxRecordLine) {
      line += ",\"dataFormat\":\"json\",\"data\":";
      line += compact;
      line += "}\n";
      return line;
    }
  }
  line += ",\"dataFormat\":\"";
  line += format;
  line += "\",\"data\":";
  // Room for the data: the line so far, the data's quotes, a left-out count
  // and the end; escapes take up to six bytes a byte.
  const std::size_t room = kMaxRecordLine - std::min(kMaxRecordLine, line.size() + 64);
  std::string quoted;
  appendJson(quoted, text);
  std::size_t leftOut = 0;
  if (quoted.size() > room) {
    // Cut the text so that its quoted form fits, as long as it can be:
    // first in proportion to what quoting made of the longest cut, then,
    // since every byte quotes to at least one, less by what is still too
    // much. Base64 needs no escapes and fits on the first cut.
    std::size_t keep = std::min(text.size(), room > 2 ? room - 2 : 0);
    for (bool first = true;; first = false) {
      if (format == "base64") keep -= keep % 4;
      if (format == "text") keep = textbase::CharBoundaryAtOrBefore(text, keep);
      quoted.clear();
      appendJson(quoted, std::string_view(text).substr(0, keep));
      if (quoted.size() <= room) break;
      keep = first
                 ? static_cast<std::size_t>(static_cast<double>(keep) * static_cast<double>(room) /
                                            static_cast<double>(quoted.size()))
                 : keep - std::min(keep, quoted.size() - room);
    }
    // Base64 counts the record's bytes it leaves out (every four
    // characters kept hold three), text the text's own bytes.
    leftOut = format == "base64" ? data.size() - keep / 4 * 3 : text.size() - keep;
  }
  line += quoted;
  if (leftOut != 0) line += strfmt::Sprintf(",\"dataLeftOut\":%d", leftOut);
  line += "}\n";
  return line;
}

}  // namespace function
