// The Kinesis event records as the Lambda service delivers them: one batch
// of stream records per invocation, in the service's JSON format.
#ifndef KINESIS_RECORDS_H_
#define KINESIS_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "reflect/reflect.h"
#include "timepoint/time.h"

namespace kinesis {

// A time point that reads and writes JSON as seconds since the Unix epoch.
// Every operation of the time point (String() among them) is its own.
struct EpochSeconds : timepoint::Time {
  // Reads a JSON number of seconds (fractions allowed) from the raw JSON
  // text of the value: the whole seconds are the number truncated toward
  // zero, the nanoseconds the rest times 1e9, truncated toward zero (no
  // rounding: 1510599384.123 gives 122999906 ns). JSON null reads as 0, the
  // Unix epoch. The result is in the local zone. Any other JSON value fails
  // with the reader's json::UnmarshalTypeError and leaves the time unchanged.
  reflect::error UnmarshalJSON(std::string_view raw);

  // Appends the time as a JSON number of seconds since the Unix epoch (the
  // nanosecond count divided by 1e9, in the shortest form that reads back
  // as the same double: 1428537600.5, 1428537600).
  reflect::error MarshalJSON(std::string& out) const;
};
REFLECT_RECORD(kinesis, EpochSeconds, (timepoint::Time), ())

// The Kinesis data record inside an event.
struct Record {
  EpochSeconds ApproximateArrivalTimestamp;
  std::optional<std::vector<std::uint8_t>> Data;  // absent when the payload has none
  std::string EncryptionType;
  std::string PartitionKey;
  std::string SequenceNumber;
  std::string KinesisSchemaVersion;
};
REFLECT_RECORD(kinesis, Record, (),
               (ApproximateArrivalTimestamp, Data, EncryptionType, PartitionKey, SequenceNumber,
                KinesisSchemaVersion))

// One delivered event: the envelope and its Kinesis record.
struct EventRecord {
  std::string AwsRegion;
  std::string EventID;
  std::string EventName;
  std::string EventSource;
  std::string EventSourceArn;
  std::string EventVersion;
  std::string InvokeIdentityArn;
  Record Kinesis;
};
REFLECT_RECORD(kinesis, EventRecord, (),
               (AwsRegion, EventID, EventName, EventSource, EventSourceArn, EventVersion,
                InvokeIdentityArn, Kinesis))

// One invocation payload: the batch of events in payload order.
struct EventBatch {
  std::optional<std::vector<EventRecord>> Records;  // absent when the payload has none
};
REFLECT_RECORD(kinesis, EventBatch, (), (Records))

// The time window of an event of a tumbling window, as the event gives it:
// RFC 3339 times ("2020-12-09T07:04:00Z").
struct TimeWindow {
  std::string Start;
  std::string End;
};
REFLECT_RECORD(kinesis, TimeWindow, (), (Start, End))

// The state of a tumbling window: the JSON text the event carries, without
// the white space between its tokens. Dumped as that text.
struct WindowState {
  std::string Text;
  std::string String() const { return Text; }
};
REFLECT_RECORD(kinesis, WindowState, (), (Text))

// One invocation payload of a tumbling window: the batch's events and the
// window they belong to, with the state the window has built up so far.
struct WindowedEventBatch {
  std::optional<std::vector<EventRecord>> Records;  // absent when the payload has none
  TimeWindow Window;
  reflect::Any State;  // a WindowState; absent when the event has none, or null
  std::string ShardID;
  std::string EventSourceArn;
  bool IsFinalInvokeForWindow = false;
  bool IsWindowTerminatedEarly = false;
};
REFLECT_RECORD(kinesis, WindowedEventBatch, (),
               (Records, Window, State, ShardID, EventSourceArn, IsFinalInvokeForWindow,
                IsWindowTerminatedEarly))

// A JSON value kept as the text it was received in. Reading it never fails;
// JSON null, like a value never given, leaves it absent.
struct RawValue {
  std::optional<std::string> Text;
  reflect::error UnmarshalJSON(std::string_view raw);
};

// An invocation payload as read: the events and, for an event of a
// tumbling window, the window's fields as their JSON texts, which cannot
// fail the read. It bears the name kinesis.EventBatch, like the batch it
// reads, so that a payload without those fields reads exactly as an
// EventBatch does, its reading errors included.
namespace reading {
struct EventBatch {
  std::optional<std::vector<EventRecord>> Records;
  RawValue Window;
  RawValue State;
  RawValue ShardID;
  RawValue EventSourceArn;
  RawValue IsFinalInvokeForWindow;
  RawValue IsWindowTerminatedEarly;

  // Whether the event is one of a tumbling window: its "window" is a JSON
  // object.
  [[nodiscard]] bool Windowed() const;
};
REFLECT_RECORD(kinesis, EventBatch, (),
               (Records, Window, State, ShardID, EventSourceArn, IsFinalInvokeForWindow,
                IsWindowTerminatedEarly))
constexpr std::array<json::MemberName, 7> json_names(const EventBatch*) {
  return {{{"Records", "Records"},
           {"Window", "window"},
           {"State", "state"},
           {"ShardID", "shardId"},
           {"EventSourceArn", "eventSourceARN"},
           {"IsFinalInvokeForWindow", "isFinalInvokeForWindow"},
           {"IsWindowTerminatedEarly", "isWindowTerminatedEarly"}}};
}
}  // namespace reading

// JSON names of the members.
constexpr std::array<json::MemberName, 6> json_names(const Record*) {
  return {{{"ApproximateArrivalTimestamp", "approximateArrivalTimestamp"},
           {"Data", "data"},
           {"EncryptionType", "encryptionType", true},
           {"PartitionKey", "partitionKey"},
           {"SequenceNumber", "sequenceNumber"},
           {"KinesisSchemaVersion", "kinesisSchemaVersion"}}};
}
constexpr std::array<json::MemberName, 8> json_names(const EventRecord*) {
  return {{{"AwsRegion", "awsRegion"},
           {"EventID", "eventID"},
           {"EventName", "eventName"},
           {"EventSource", "eventSource"},
           {"EventSourceArn", "eventSourceARN"},
           {"EventVersion", "eventVersion"},
           {"InvokeIdentityArn", "invokeIdentityArn"},
           {"Kinesis", "kinesis"}}};
}
constexpr std::array<json::MemberName, 1> json_names(const EventBatch*) {
  return {{{"Records", "Records"}}};
}

constexpr std::array<json::MemberName, 2> json_names(const TimeWindow*) {
  return {{{"Start", "start"}, {"End", "end"}}};
}
// The batch of a plain event: its events, moved out of `event`.
[[nodiscard]] EventBatch TakeBatch(reading::EventBatch& event);

// The batch of an event of a tumbling window: its events, moved out of
// `event`, and the window's fields read from their JSON texts. A field of
// the wrong JSON kind is left at its zero value and its JSON name appended
// to `bad`; a state that is not a JSON object is kept as received (it is
// the event's) and "state" appended to `bad`.
[[nodiscard]] WindowedEventBatch TakeWindowedBatch(reading::EventBatch& event,
                                                   std::vector<std::string>& bad);

// The JSON text of the reply to an event of a tumbling window:
// {"state":<the state>,"batchItemFailures":[]}, the state being the event's,
// exactly as received, when it is a JSON object, and {} otherwise (absent,
// null or another kind).
[[nodiscard]] std::string WindowReply(const reading::EventBatch& event);

// Reads an invocation payload into `batch`, which should be freshly made,
// by the rules of json::Unmarshal. On failure the batch may be half filled
// and is to be discarded; the error is a json::SyntaxError,
// json::UnmarshalTypeError or json::CorruptInputError.
[[nodiscard]] reflect::error ReadPayload(std::string_view payload, EventBatch& batch);

}  // namespace kinesis

#endif  // KINESIS_RECORDS_H_
