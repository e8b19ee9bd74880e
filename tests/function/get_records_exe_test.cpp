// kinesis-invoke --get-records: the output of `aws kinesis get-records`
// replayed as the event Lambda makes of it, in both served modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exe.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"

namespace {

using functiontest::kFunction;
using functiontest::kInvoke;
using functiontest::Outcome;
using functiontest::RunToEnd;

// An empty mode runs kinesis-invoke with its default RPC mode, and "--runtime-api" switches it to
// the Runtime API.
const std::vector<std::string> kModes[] = {{}, {"--runtime-api"}};

// Runs kinesis-invoke in the mode `mode` with `args`.
Outcome Invoke(const std::vector<std::string>& mode, const std::vector<std::string>& args) {
  // --function names the executable that kinesis-invoke starts and serves the event to.
  std::vector<std::string> argv = {kInvoke, "--function", kFunction};
  argv.insert(argv.end(), mode.begin(), mode.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv, {});
}

TEST(GetRecords, TheExampleIsTheEventLambdaWouldSend) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "RPC" : "Runtime API");
    const Outcome r =
        Invoke(mode, {"--get-records", testsupport::SourcePath("examples/get-records.json"),
                      "--stream-arn", "arn:aws:kinesis:eu-west-1:123456789012:stream/orders",
                      "--shard-id", "shardId-000000000002"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole stdout is compared with the golden dump, so any change in field order or
    // formatting shows in both modes.
    EXPECT_EQ(r.out, testsupport::ReadGolden("get-records.dump") + "result: null\n");
    EXPECT_EQ(r.err, "");
  }
}

// Arrival times as the service gives them (seconds) and as the CLI shows
// them (ISO 8601, in any zone), and what the event's envelope holds without
// --stream-arn and --shard-id.
TEST(GetRecords, ArrivalTimesInEveryFormAndTheDefaultOrigin) {
  // The "-04:30" case shows the zone applied: 19:30 plus 4:30 is 00:00 on the next day in UTC.
  // Fractions are shown without trailing zeros, so ".500000" becomes ".5".
  struct Case {
    std::string timestamp, shown;
  };
  const Case cases[] = {
      {"1428537600.5", "2015-04-09 00:00:00.5 +0000 UTC"},
      {"1428537600", "2015-04-09 00:00:00 +0000 UTC"},
      {R"("2015-04-09T00:00:00.500000+00:00")", "2015-04-09 00:00:00.5 +0000 UTC"},
      {R"("2015-04-08T19:30:00-04:30")", "2015-04-09 00:00:00 +0000 UTC"},
      {R"("2016-02-29T23:59:59Z")", "2016-02-29 23:59:59 +0000 UTC"},
  };
  testsupport::ScratchFile file("get-records.json");
  for (const Case& c : cases) {
    // The timestamp is pasted as raw JSON, so the ISO cases carry their own quotes and the numeric
    // ones do not.
    file.Write(
        R"({"Records":[{"SequenceNumber":"7","ApproximateArrivalTimestamp":)" + c.timestamp +
        R"(,"Data":"","PartitionKey":"k"}],"NextShardIterator":"x","MillisBehindLatest":5})");
    SCOPED_TRACE(c.timestamp);
    const Outcome r = Invoke({}, {"--get-records", file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("ApproximateArrivalTimestamp: (kinesis.EpochSeconds) " +
                                            c.shown + ",\n"));
    // Without --stream-arn and --shard-id, the event uses shard "shardId-000000000000" and a local
    // ARN and region. EventID joins the shard id and the sequence number: 20 + 2 characters give
    // len=22.
    EXPECT_THAT(r.out, ::testing::HasSubstr(
                           "EventID: (string) (len=22) \"shardId-000000000000:7\",\n"
                           "   EventName: (string) (len=18) \"aws:kinesis:record\",\n"
                           "   EventSource: (string) (len=11) \"aws:kinesis\",\n"
                           "   EventSourceArn: (string) (len=56) "
                           "\"arn:aws:kinesis:local:000000000000:stream/kinesis-invoke\",\n"));
    EXPECT_THAT(r.out, ::testing::HasSubstr("AwsRegion: (string) (len=5) \"local\",\n"));
  }
}

// Each bad input ends with status 2 and no stdout. A time without a zone is refused, the key must
// be spelled "Records" exactly, and truncated JSON gives the parser's "json: " error.
TEST(GetRecords, InputThatIsNotTheCliOutputIsRefused) {
  struct Case {
    std::string input, error;
  };
  const Case cases[] = {
      {R"({"Records":[{"ApproximateArrivalTimestamp":"yesterday"}]})",
       "ApproximateArrivalTimestamp \"yesterday\" is not an ISO 8601 time with a zone, from 1970 "
       "on"},
      {R"({"Records":[{"ApproximateArrivalTimestamp":"2015-04-09T00:00:00"}]})",
       "is not an ISO 8601 time with a zone"},
      {R"({"records":null})", "no \"Records\""},
      {R"({"Records":[)", "json: "},
  };
  testsupport::ScratchFile file("get-records.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    file.Write(c.input);
    const Outcome r = Invoke({}, {"--get-records", file.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.error));
  }
  // Giving --event together with --get-records is a usage error too, whatever the file holds.
  const Outcome both = Invoke({}, {"--get-records", file.path(), "--event", file.path()});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, ::testing::HasSubstr("--event and --get-records exclude each other"));
}

}  // namespace
