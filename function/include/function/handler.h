// The function's event handler.
#ifndef FUNCTION_HANDLER_H_
#define FUNCTION_HANDLER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "hosting/context.h"
#include "kinesis/records.h"
#include "reflect/reflect.h"

namespace function {

// Writes the typed dump of the batch to standard output, as one block, and
// reports no error. The context is not read.
reflect::error handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch);

// As handler, and then, in the same block, for each record of the batch
// whose data is an aggregate of user records (kinesis/aggregation.h), in
// batch order, the dump of a kinesis.AggregatedRecord with the record's
// position, event id and user records. A batch without aggregates is dumped
// exactly as by handler. Reports no error.
reflect::error deaggregatingHandler(const hosting::InvocationContext& ctx,
                                    kinesis::EventBatch batch);

// The handler the function serves: reads a payload as a
// kinesis::reading::EventBatch.
// An event of a tumbling window (one with a "window" object) is dumped as a
// kinesis::WindowedEventBatch and answered with kinesis::WindowReply, its
// state handed back; a field of the window of the wrong JSON kind (a state
// that is not an object among them) gives one warning line naming it, and
// never fails the invocation. Any other event is handled exactly as
// by handler, and answered "null". Deaggregates as deaggregatingHandler
// when `deaggregate`.
hosting::HandlerResult eventHandler(const hosting::InvocationContext& ctx,
                                    kinesis::reading::EventBatch event);
hosting::HandlerResult deaggregatingEventHandler(const hosting::InvocationContext& ctx,
                                                 kinesis::reading::EventBatch event);

// The form of the handlers served.
using Handler = hosting::HandlerResult (*)(const hosting::InvocationContext&,
                                           kinesis::reading::EventBatch);

// The environment variable that turns deaggregation on.
inline constexpr const char* kDeaggregateVariable = "KINESIS_DUMP_DEAGGREGATE";

// Reads the value of kDeaggregateVariable (null when unset): unset or "0"
// is off, "1" is on; anything else is an error whose text names the
// variable and quotes the value, and leaves `on` unchanged.
[[nodiscard]] reflect::error ParseDeaggregateSetting(const char* value, bool& on);

// The handler to serve: deaggregatingEventHandler when `deaggregate`, else
// eventHandler.
Handler HandlerFor(bool deaggregate);

// What the dump shows of each record's data (KINESIS_DUMP_DATA).
enum class DataView {
  kHex,      // "hex": the hexadecimal dump (the default)
  kNone,     // "none": metadata only, each blob's length and no bytes
  kDecoded,  // "decoded": no hexadecimal dump; the decoded data after the batch
  kBoth,     // "both": the hexadecimal dump, and the decoded data after the batch
};

// The output settings, each opt-in: with all of them at their defaults the
// output is exactly what it is without them. Each is read from the
// environment variable named beside it.
struct OutputSettings {
  // KINESIS_DUMP_DATA: hex, none, decoded or both (see DataView).
  DataView data = DataView::kHex;
  // KINESIS_DUMP_MAX_DATA_BYTES: the most bytes of each blob hex-dumped,
  // then a line says how many were left out; 0: no cap.
  std::uint64_t maxDataBytes = 0;
  // KINESIS_DUMP_MAX_OUTPUT_BYTES: the most bytes of one invocation's dump;
  // it is cut at the last line that fits and one line says how many records
  // and bytes were left out; 0: no cap.
  std::uint64_t maxOutputBytes = 0;
  // KINESIS_DUMP_MAX_EXPANSION: with deaggregation, the user records of a
  // batch may hold at most this many times the batch's own bytes (its
  // records' data and partition keys), counting their keys, hash keys, data
  // and tags and kUserRecordCost bytes each; the user records past that are
  // left out, and one line says so.
  std::uint64_t maxExpansion = 16;
  // KINESIS_DUMP_MAX_USER_RECORDS: with deaggregation, the most user records
  // of a batch held and shown (each is held in about 130 bytes while the
  // batch is dumped, so that the worst 6 MB event stays far within a 128 MB
  // function); the user records past that are left out, and one line says
  // so.
  std::uint64_t maxUserRecords = 200000;
  // KINESIS_DUMP_MAX_INFLATED_BYTES: the most bytes that decoding inflates
  // from one compressed blob.
  std::uint64_t maxInflatedBytes = std::uint64_t{4} << 20;
  // KINESIS_DUMP_RECORD_LINES=1: instead of the dump, one JSON log line per
  // record (see RecordLine).
  bool recordLines = false;
};

// What each user record counts for besides its bytes (see maxExpansion).
inline constexpr std::uint64_t kUserRecordCost = 16;

// Reads the output settings through `get` (the value of a variable, null
// when unset): a count is decimal digits (a positive number for
// KINESIS_DUMP_MAX_EXPANSION, KINESIS_DUMP_MAX_USER_RECORDS and
// KINESIS_DUMP_MAX_INFLATED_BYTES); unset
// gives the default. A bad value is an error, in one line that names the
// variable and quotes the value, and leaves `out` unchanged.
[[nodiscard]] reflect::error ReadOutputSettings(const char* (*get)(const char*),
                                                OutputSettings& out);

// Makes `settings` the ones both handlers use; called once at start,
// before any invocation.
void SetOutputSettings(const OutputSettings& settings);

// The longest JSON log line that RecordLine writes, its line feed included.
inline constexpr std::size_t kMaxRecordLine = 256000;

// One record's JSON log line for RecordLine mode: {"timestamp","level":"INFO",
// "requestId", "shardId", "partitionKey", "sequenceNumber",
// "approximateArrivalTimestamp" (seconds), "size", "compression" when the
// data was compressed, then "dataFormat" and "data". With decoding on (data
// view decoded or both), data that decodes to JSON is "json" and the value
// itself, without its white space, when it fits the line; other UTF-8 text
// is "text" and a JSON string; anything else is "base64" (or "none", with no
// data, in the metadata-only view). Text or base64 that would pass
// kMaxRecordLine is cut (on a character, or a group of four base64
// characters) so that the line is as long as fits, and "dataLeftOut" says
// how many bytes were left out: of the record's data for base64, of the
// text for text.
// `timestamp` is the line's "timestamp" (hosting::LogTimestamp).
[[nodiscard]] std::string RecordLine(const kinesis::EventRecord& record,
                                     const OutputSettings& settings, std::string_view request_id,
                                     std::string_view timestamp);

}  // namespace function

#endif  // FUNCTION_HANDLER_H_
