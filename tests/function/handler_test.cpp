/*
 * Runs the function's handler through the hosting layer and compares what it writes to standard
 * output, the dump, with golden files and expected text. The tests cover the bundled examples with
 * and without deaggregation, batches whose window fields are not a window object, aggregates that
 * trail the batch, the deaggregate setting, absent or empty Records, timestamps in several local
 * zones, reading errors and back-to-back invocations. ZoneTest fixes the process time zone for
 * each test and restores UTC afterwards, because dumped timestamps follow the local zone and the
 * environment is shared by every test in the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "function/handler.h"
#include "hosting/hosting.h"
#include "invoke.h"
#include "json/base64.h"
#include "kinesis/aggregation.h"
#include "testsupport/capture.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"

namespace {

using functiontest::InvokeFunction;

// Sets the process's local zone for one test.
class ZoneTest : public ::testing::Test {
 protected:
  // setenv with overwrite 1 replaces any earlier TZ, and tzset makes the C library reread it;
  // without tzset, later local-time conversions could still use the previous zone.
  void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restoring UTC after every test keeps a zone set by one test, such as America/New_York, from
  // changing the timestamps of the next.
  void TearDown() override { SetZone("UTC"); }
};

// The caller's text is spliced in unescaped as the record's kinesis object, so it must itself be
// valid JSON; the record also carries awsRegion "r".
std::string OneRecord(const std::string& kinesis) {
  return R"({"Records":[{"awsRegion":"r","kinesis":)" + kinesis + "}]}";
}

TEST_F(ZoneTest, OneRecordPayloadDumpsExactly) {
  // The golden dump holds its times in UTC, so the zone is fixed before the handler runs.
  SetZone(":UTC");
  std::string dump;
  hosting::InvokeReply reply = InvokeFunction(
      testsupport::ReadFile(testsupport::SourcePath("examples/one-record.json")), &dump);
  ASSERT_FALSE(reply.Error.has_value()) << reply.Error->Message;
  // A batch that is handled without error gets the JSON reply null.
  EXPECT_EQ(std::string(reply.Payload.begin(), reply.Payload.end()), "null");
  EXPECT_EQ(dump, testsupport::ReadGolden("one-record.dump"));
}

// Every bundled example, in both modes: deaggregation only adds the user
// records of aggregated records after the batch, which is dumped as before.
TEST_F(ZoneTest, ExamplesDumpExactlyInBothModes) {
  SetZone(":UTC");
  struct Case {
    std::string example;
    bool deaggregate;
    std::string want;
    // Most examples answer null; only the windowed one has a reply of its own, given below.
    std::string reply = "null";
  };
  // The windowed example answers with this state object and an empty batchItemFailures list, in
  // both modes.
  const std::string windowed_reply =
      R"({"state":{"sensor-a": 282, "sensor-b": 715, "last": "sensor-a", )"
      R"("seen": {"count": 2, "keys": ["sensor-a", "sensor-b"]}},"batchItemFailures":[]})";
  // Only the aggregated example has a different golden file when deaggregating, since only it
  // holds aggregated records whose user records get appended.
  const Case cases[] = {
      {"one-record", false, "one-record.dump"},
      {"batch", false, "batch.dump"},
      {"aggregated", false, "aggregated.dump"},
      {"windowed", false, "windowed.dump", windowed_reply},
      {"one-record", true, "one-record.dump"},
      {"batch", true, "batch.dump"},
      {"aggregated", true, "aggregated-deaggregated.dump"},
      {"windowed", true, "windowed.dump", windowed_reply},
  };
  for (const Case& c : cases) {
    // Labels a failure with the example and the mode, since one loop covers eight cases.
    SCOPED_TRACE(c.example + (c.deaggregate ? " deaggregated" : ""));
    std::string dump;
    hosting::InvokeReply reply = InvokeFunction(
        testsupport::ReadFile(testsupport::SourcePath("examples/" + c.example + ".json")), &dump,
        function::HandlerFor(c.deaggregate));
    ASSERT_FALSE(reply.Error.has_value()) << reply.Error->Message;
    EXPECT_EQ(std::string(reply.Payload.begin(), reply.Payload.end()), c.reply);
    EXPECT_EQ(dump, testsupport::ReadGolden(c.want));
  }
}

// Fields of tumbling windows without a "window" object leave an event what
// it was: the same batch, the same dump, the answer null.
TEST_F(ZoneTest, EventsWithoutAWindowObjectAreDumpedAsBefore) {
  SetZone("UTC");
  const std::string plain = OneRecord(R"({"partitionKey":"k"})");
  std::string want;
  InvokeFunction(plain, &want);
  // A prefix check: rfind from position 0 returns 0 only if the dump starts with a plain
  // EventBatch block.
  ASSERT_EQ(want.rfind("(kinesis.EventBatch) {\n", 0), 0u) << want;
  // Each tail adds fields that look like those of a tumbling window, but with window absent, null,
  // a string or an array, and with some values of the wrong type; none may turn the event into a
  // windowed batch or cause an error.
  const std::string tails[] = {
      R"(,"state":{"a":1},"shardId":"s","isFinalInvokeForWindow":true)",
      R"(,"window":null,"state":{"a":1})",
      R"(,"window":"2020-12-09T07:04:00Z","state":5)",
      R"(,"window":[],"shardId":5,"eventSourceARN":[],"isWindowTerminatedEarly":"yes")",
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    std::string payload = plain;
    // payload.size() - 1 is the index of the batch's closing brace, so the tail's fields land
    // inside the top-level object, after Records.
    payload.insert(payload.size() - 1, tail);
    std::string dump;
    hosting::InvokeReply reply = InvokeFunction(payload, &dump);
    ASSERT_FALSE(reply.Error.has_value()) << reply.Error->Message;
    EXPECT_EQ(std::string(reply.Payload.begin(), reply.Payload.end()), "null");
    EXPECT_EQ(dump, want);
  }
}

// Large and small aggregates mixed with plain records come out each dumped
// on its own, in batch order, after the batch's usual dump.
TEST_F(ZoneTest, LargeAggregatesFollowTheBatchInOrder) {
  SetZone("UTC");
  // Each entry is the number of user records in one record's aggregate; record 1 is a plain
  // one-byte record, and even counts of 1 and 2 are encoded as aggregates.
  const std::size_t sizes[] = {3000, 0, 3000, 1, 5000, 2};  // 0: a plain record
  std::vector<std::vector<std::uint8_t>> data;
  std::string payload = R"({"Records":[)";
  for (std::size_t r = 0; r < std::size(sizes); ++r) {
    std::vector<kinesis::UserRecord> users(sizes[r]);
    for (kinesis::UserRecord& u : users)
      u.PartitionKey = "k";
    // The encoded bytes are kept so that the expected dump can deaggregate the very same data.
    data.push_back(sizes[r] == 0 ? std::vector<std::uint8_t>{'x'}
                                 : kinesis::EncodeAggregate(users));
    std::string b64;
    json::AppendBase64(b64, data.back());
    payload += (r > 0 ? "," : "") + std::string(R"({"eventID":"e)") + std::to_string(r) +
               R"(","kinesis":{"data":")" + b64 + R"("}})";
  }
  payload += "]}";

  // The expected text starts with the plain handler's dump of the batch, to which each aggregate's
  // dump is appended in batch order.
  std::string want;
  InvokeFunction(payload, &want);
  for (std::size_t r = 0; r < std::size(sizes); ++r) {
    if (sizes[r] == 0) continue;
    const std::string event_id = "e" + std::to_string(r);
    kinesis::AggregatedRecord aggregate;
    // RecordIndex is the record's position in the whole batch, so the aggregates are 0, 2, 3, 4
    // and 5, with the plain record's index 1 skipped.
    aggregate.RecordIndex = static_cast<int>(r);
    aggregate.EventID = event_id;
    // Even the one-record aggregate must read back as aggregated, otherwise it would be missing
    // from the expected dump.
    ASSERT_EQ(kinesis::Deaggregate(data[r], aggregate.UserRecords),
              kinesis::AggregateStatus::kAggregated);
    want += blurt::Sdump(aggregate);
  }
  std::string got;
  InvokeFunction(payload, &got, function::HandlerFor(true));
  // The sizes are compared first so that a mismatch gives a short message; the full texts run to
  // hundreds of kilobytes.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);  // too long to show
}

TEST(DeaggregateSetting, UnsetZeroAndOneOnlyOtherValuesAreErrors) {
  struct Case {
    const char* value;
    bool ok, on;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, true, false, ""},
      {"0", true, false, ""},
      {"1", true, true, ""},
      {"", false, false, R"(KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not "")"},
      {"true", false, false, R"(KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not "true")"},
      {"01", false, false, R"(KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not "01")"},
      {" 1", false, false, R"(KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not " 1")"},
      {"1\n", false, false, R"(KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not "1\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    // Each value is parsed with both starting states, to show that an error leaves the flag
    // untouched and that success overwrites it.
    for (const bool before : {false, true}) {
      bool on = before;
      reflect::error err = function::ParseDeaggregateSetting(c.value, on);
      EXPECT_EQ(!err, c.ok);
      EXPECT_EQ(err.Error(), c.error);
      // On error the flag keeps its earlier value; only unset, "0" and "1" set it.
      EXPECT_EQ(on, c.ok ? c.on : before);
    }
  }
}

TEST_F(ZoneTest, RecordsAbsentNullOrEmpty) {
  SetZone("UTC");
  // An absent, null or unreadable Records list dumps as nil, while an empty list dumps as an empty
  // block; the two texts differ.
  const std::string absent = "(kinesis.EventBatch) {\n Records: ([]kinesis.EventRecord) <nil>\n}\n";
  const std::string empty = "(kinesis.EventBatch) {\n Records: ([]kinesis.EventRecord) {\n }\n}\n";
  struct Case {
    std::string payload, want;
  };
  // A null payload reads like an empty object, and the lowercase key "records" fills the same list
  // as "Records".
  const Case cases[] = {
      {"{}", absent},
      {R"({"Records":null})", absent},
      {"null", absent},
      {R"({"Records":[]})", empty},
      {R"({"records":[]})", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string dump;
    hosting::InvokeReply reply = InvokeFunction(c.payload, &dump);
    EXPECT_FALSE(reply.Error.has_value());
    EXPECT_EQ(dump, c.want);
  }
}

TEST_F(ZoneTest, FiveRecordsShowCapacitySix) {
  SetZone("UTC");
  std::string payload = R"({"Records":[{},{},{},{},{}]})";
  std::string dump;
  InvokeFunction(payload, &dump);
  // The dump shows both length and capacity, so this pins the capacity of 6 that the reader leaves
  // for a list of five records.
  EXPECT_NE(dump.find("Records: ([]kinesis.EventRecord) (len=5 cap=6) {\n"), std::string::npos)
      << dump;
}

TEST_F(ZoneTest, TimestampsInTheLocalZone) {
  struct Case {
    const char* zone;
    std::string kinesis;
    std::string want;
  };
  // 1428537600 is midnight UTC on 2015-04-09. The fraction .123 comes out as .122999906 because it
  // passes through a binary floating-point number. Null gives the epoch, shown in the local zone,
  // while an absent timestamp gives year 1, shown in UTC even under New York. New York is -0400
  // EDT in April and -0500 EST in winter.
  const Case cases[] = {
      {"UTC", R"({"approximateArrivalTimestamp":1428537600})", "2015-04-09 00:00:00 +0000 UTC"},
      {"UTC", R"({"approximateArrivalTimestamp":1428537600.5})", "2015-04-09 00:00:00.5 +0000 UTC"},
      {"UTC", R"({"approximateArrivalTimestamp":1510599384.123})",
       "2017-11-13 18:56:24.122999906 +0000 UTC"},
      {"UTC", R"({"approximateArrivalTimestamp":null})", "1970-01-01 00:00:00 +0000 UTC"},
      {"UTC", R"({})", "0001-01-01 00:00:00 +0000 UTC"},
      {"America/New_York", R"({"approximateArrivalTimestamp":1428537600.5})",
       "2015-04-08 20:00:00.5 -0400 EDT"},
      {"America/New_York", R"({"approximateArrivalTimestamp":1420070400})",
       "2014-12-31 19:00:00 -0500 EST"},
      {"America/New_York", R"({"approximateArrivalTimestamp":null})",
       "1969-12-31 19:00:00 -0500 EST"},
      {"America/New_York", R"({})", "0001-01-01 00:00:00 +0000 UTC"},
      {"Europe/Berlin", R"({"approximateArrivalTimestamp":1435708800})",
       "2015-07-01 02:00:00 +0200 CEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.kinesis);
    // The zone changes for each case; TearDown restores UTC at the end.
    SetZone(c.zone);
    std::string dump;
    hosting::InvokeReply reply = InvokeFunction(OneRecord(c.kinesis), &dump);
    ASSERT_FALSE(reply.Error.has_value()) << reply.Error->Message;
    EXPECT_NE(dump.find("ApproximateArrivalTimestamp: (kinesis.EpochSeconds) " + c.want + ",\n"),
              std::string::npos)
        << dump;
  }
}

TEST_F(ZoneTest, ReadingErrorsDumpNothing) {
  SetZone("UTC");
  struct Case {
    std::string payload, type;
  };
  // Empty or unfinished JSON is a syntax error, a string timestamp or a numeric awsRegion is a
  // type error, and data the base64 reader rejects is a corrupt-input error.
  const Case cases[] = {
      {"", "SyntaxError"},
      {"{", "SyntaxError"},
      {OneRecord(R"({"approximateArrivalTimestamp":"x"})"), "UnmarshalTypeError"},
      {R"({"Records":[{"awsRegion":5}]})", "UnmarshalTypeError"},
      {OneRecord(R"({"data":"SGVsbG8"})"), "CorruptInputError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string dump;
    hosting::InvokeReply reply = InvokeFunction(c.payload, &dump);
    ASSERT_TRUE(reply.Error.has_value());
    EXPECT_EQ(reply.Error->Type, c.type);
    // A bad payload fails only this invocation and does not ask the process to exit.
    EXPECT_FALSE(reply.Error->ShouldExit);
    EXPECT_TRUE(reply.Payload.empty());
    // Nothing is written for a batch that could not be read, not even a partial dump.
    EXPECT_EQ(dump, "");
  }
}

TEST_F(ZoneTest, TwoInvocationsWriteTwoBlocks) {
  SetZone("UTC");
  // hosting::Invoke is called directly inside one capture, so the output of both invocations lands
  // in a single string, and the test can check that each writes exactly one block with nothing
  // between them.
  std::string all = testsupport::CaptureStdout([] {
    for (int i = 0; i < 2; ++i) {
      hosting::Invocation invocation;
      std::string p = R"({"Records":[]})";
      invocation.payload.assign(p.begin(), p.end());
      (void)hosting::Invoke(hosting::adaptHandler(&function::handler), invocation);
    }
  });
  const std::string block = "(kinesis.EventBatch) {\n Records: ([]kinesis.EventRecord) {\n }\n}\n";
  EXPECT_EQ(all, block + block);
}

}  // namespace
