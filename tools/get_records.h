// The event Lambda would send for records read with `aws kinesis
// get-records`, for replaying a stream's records locally.
#ifndef TOOLS_GET_RECORDS_H_
#define TOOLS_GET_RECORDS_H_

#include <string>
#include <string_view>

namespace kdtool {

// Where the records came from, which the CLI's output does not say.
struct RecordsOrigin {
  std::string stream_arn = "arn:aws:kinesis:local:000000000000:stream/kinesis-invoke";
  std::string shard_id = "shardId-000000000000";
  std::string role_arn = "arn:aws:iam::000000000000:role/kinesis-invoke";
};

// Turns `cli_output`, the JSON text that `aws kinesis get-records` prints
// ({"Records": [{"SequenceNumber", "ApproximateArrivalTimestamp", "Data",
// "PartitionKey", "EncryptionType"?}, ...], "NextShardIterator",
// "MillisBehindLatest"}), into the JSON text of the event Lambda's event
// source mapping sends for those records, in their order, into `event`.
// The arrival time may be a number of seconds since the Unix epoch (the
// service's own form) or an ISO 8601 text with a zone (the CLI's form by
// default: "2024-05-02T09:14:07.310000+00:00"); the event has it as seconds.
// The data is passed on as the same base64 text. The region is the
// stream ARN's. Returns the empty text, or what is wrong with the input.
[[nodiscard]] std::string EventFromGetRecords(std::string_view cli_output,
                                              const RecordsOrigin& origin, std::string& event);

}  // namespace kdtool

#endif  // TOOLS_GET_RECORDS_H_
