// Reading invocation payloads into the event records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kinesis/records.h"
#include "testsupport/files.h"

namespace {

class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is set before ReloadLocalZone so the reload reads it, and String() then ends in "+0000
    // UTC" on any host.
    setenv("TZ", ":UTC", 1);
    timepoint::ReloadLocalZone();
  }
};

// Loads a payload by file name from the examples directory under the source tree.
std::string ReadExample(const std::string& name) {
  return testsupport::ReadFile(testsupport::SourcePath("examples/" + name));
}

// Copies the decoded bytes into a string byte for byte, so they can be compared with text.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Every member of EventRecord and Record is set except encryptionType, which is left out so
// ExpectOneRecord can check that it stays empty.
const char kOneRecord[] = R"({"Records":[{"awsRegion":"us-east-1","eventID":"shard-0:42",
  "eventName":"aws:kinesis:record","eventSource":"aws:kinesis",
  "eventSourceARN":"arn:aws:kinesis:us-east-1:000000000000:stream/demo","eventVersion":"1.0",
  "invokeIdentityArn":"arn:aws:iam::000000000000:role/demo",
  "kinesis":{"approximateArrivalTimestamp":1428537600.5,"data":"SGVsbG8=","partitionKey":"pk-1",
  "sequenceNumber":"42","kinesisSchemaVersion":"1.0"}}]})";

// Used by both the literal and the example-file tests, so both must decode to the same members and
// to the same capacities the decoder chose.
void ExpectOneRecord(const kinesis::EventBatch& batch) {
  ASSERT_TRUE(batch.Records.has_value());
  ASSERT_EQ(batch.Records->size(), 1u);
  // One record gives capacity 4, the first step of the growth table in
  // RecordCountsGiveTheGrowthCapacities.
  EXPECT_EQ(batch.Records->capacity(), 4u);
  const kinesis::EventRecord& r = (*batch.Records)[0];
  EXPECT_EQ(r.AwsRegion, "us-east-1");
  EXPECT_EQ(r.EventID, "shard-0:42");
  EXPECT_EQ(r.EventName, "aws:kinesis:record");
  EXPECT_EQ(r.EventSource, "aws:kinesis");
  EXPECT_EQ(r.EventSourceArn, "arn:aws:kinesis:us-east-1:000000000000:stream/demo");
  EXPECT_EQ(r.EventVersion, "1.0");
  EXPECT_EQ(r.InvokeIdentityArn, "arn:aws:iam::000000000000:role/demo");
  const kinesis::Record& k = r.Kinesis;
  EXPECT_EQ(k.ApproximateArrivalTimestamp.Unix(), 1428537600);
  // The whole part of 1428537600.5 becomes the Unix seconds, and its .5 fraction becomes 500000000
  // nanoseconds.
  EXPECT_EQ(k.ApproximateArrivalTimestamp.Nanosecond(), 500000000);
  EXPECT_EQ(k.ApproximateArrivalTimestamp.String(), "2015-04-09 00:00:00.5 +0000 UTC");
  ASSERT_TRUE(k.Data.has_value());
  EXPECT_EQ(Text(*k.Data), "Hello");
  EXPECT_EQ(k.Data->size(), 5u);
  // Five decoded bytes leave a capacity of 6, as the first DataForms case also expects.
  EXPECT_EQ(k.Data->capacity(), 6u);
  EXPECT_EQ(k.EncryptionType, "");
  EXPECT_EQ(k.PartitionKey, "pk-1");
  EXPECT_EQ(k.SequenceNumber, "42");
  EXPECT_EQ(k.KinesisSchemaVersion, "1.0");
}

TEST_F(PayloadTest, OneRecordPayloadFillsEveryMember) {
  kinesis::EventBatch batch;
  // ReadPayload returns an error that converts to false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(kinesis::ReadPayload(kOneRecord, batch));
  ExpectOneRecord(batch);
}

TEST_F(PayloadTest, OneRecordExampleFileReadsTheSame) {
  const std::string text = ReadExample("one-record.json");
  ASSERT_FALSE(text.empty());
  kinesis::EventBatch batch;
  ASSERT_FALSE(kinesis::ReadPayload(text, batch));
  ExpectOneRecord(batch);
}

TEST_F(PayloadTest, BatchExampleReadsFiveRecords) {
  kinesis::EventBatch batch;
  ASSERT_FALSE(kinesis::ReadPayload(ReadExample("batch.json"), batch));
  ASSERT_TRUE(batch.Records.has_value());
  EXPECT_EQ(batch.Records->size(), 5u);
  // Five records give capacity 6, the growth step after 4.
  EXPECT_EQ(batch.Records->capacity(), 6u);
  int kms = 0;
  for (const kinesis::EventRecord& r : *batch.Records) {
    EXPECT_EQ(r.EventSource, "aws:kinesis");
    ASSERT_TRUE(r.Kinesis.Data.has_value());
    const std::string data = Text(*r.Kinesis.Data);
    EXPECT_EQ(data.front(), '{');
    EXPECT_EQ(data.back(), '}');
    if (r.Kinesis.EncryptionType == "KMS") ++kms;
  }
  // Exactly one record in the example file carries encryptionType "KMS".
  EXPECT_EQ(kms, 1);
  // The expected nanoseconds are not a round fraction, so the arrival time is compared exactly as
  // it comes out of the float seconds, with no rounding to fewer digits.
  EXPECT_EQ((*batch.Records)[0].Kinesis.ApproximateArrivalTimestamp.String(),
            "2024-03-01 12:00:00.122999906 +0000 UTC");
}

TEST_F(PayloadTest, AbsentNullAndEmptyRecords) {
  struct Case {
    std::string payload;
    bool present;
  };
  // A top-level null, a null Records and an unknown key all leave Records absent. Only an empty
  // array makes it present, with size and capacity 0.
  const std::vector<Case> cases = {
      {"{}", false},     {R"({"Records":null})", false}, {"null", false},
      {" null ", false}, {R"({"Records":[]})", true},    {R"({"other":[1,2,3]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    kinesis::EventBatch batch;
    ASSERT_FALSE(kinesis::ReadPayload(c.payload, batch));
    ASSERT_EQ(batch.Records.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(batch.Records->size(), 0u);
      EXPECT_EQ(batch.Records->capacity(), 0u);
    }
  }
}

TEST_F(PayloadTest, RecordCountsGiveTheGrowthCapacities) {
  // Each pair is a record count and the capacity it must give. From 4 on, each new capacity is the
  // previous one times 3/2, rounded down: 4, 6, 9, 13, 19, 28, 42.
  const std::vector<std::pair<int, std::size_t>> cases = {
      {1, 4}, {4, 4}, {5, 6}, {6, 6}, {7, 9}, {10, 13}, {14, 19}, {20, 28}, {29, 42}};
  for (const auto& [n, cap] : cases) {
    SCOPED_TRACE(n);
    std::string payload = R"({"Records":[)";
    for (int i = 0; i < n; ++i) {
      // Only eventID is set, numbered from 0, so back() holding n-1 shows that the last record
      // appended is the nth.
      payload += (i ? "," : "") + std::string(R"({"eventID":")") + std::to_string(i) + "\"}";
    }
    payload += "]}";
    kinesis::EventBatch batch;
    ASSERT_FALSE(kinesis::ReadPayload(payload, batch));
    ASSERT_TRUE(batch.Records.has_value());
    EXPECT_EQ(batch.Records->size(), static_cast<std::size_t>(n));
    EXPECT_EQ(batch.Records->capacity(), cap);
    EXPECT_EQ(batch.Records->back().EventID, std::to_string(n - 1));
  }
}

TEST_F(PayloadTest, KeysMatchWithoutRegardToCase) {
  kinesis::EventBatch batch;
  // "records" and "RECORDS" both match Records. The later array is decoded into the element the
  // earlier one made, so only the members it names are overwritten. The content of the unknown key
  // is skipped, so its null Records does not clear the array.
  ASSERT_FALSE(kinesis::ReadPayload(
      R"({"records":[{"eventSourceArn":"a","AWSREGION":"r","Kinesis":{"PARTITIONKEY":"p"}}],
          "RECORDS":[{"eventsourcearn":"b"}],"unknown":{"Records":null}})",
      batch));
  ASSERT_TRUE(batch.Records.has_value());
  ASSERT_EQ(batch.Records->size(), 1u);
  EXPECT_EQ((*batch.Records)[0].EventSourceArn, "b");
  EXPECT_EQ((*batch.Records)[0].AwsRegion, "r");  // kept from the first occurrence
  // The nested "Kinesis" and "PARTITIONKEY" keys are matched without regard to case as well.
  EXPECT_EQ((*batch.Records)[0].Kinesis.PartitionKey, "p");
}

TEST_F(PayloadTest, ArrivalTimestampForms) {
  struct Case {
    std::string value;  // empty: key left out
    std::string text;
  };
  // A number gives seconds plus any fraction, null gives the Unix epoch, and a missing key leaves
  // the zero time of year 1.
  const std::vector<Case> cases = {
      {"1428537600", "2015-04-09 00:00:00 +0000 UTC"},
      {"1428537600.5", "2015-04-09 00:00:00.5 +0000 UTC"},
      {"null", "1970-01-01 00:00:00 +0000 UTC"},
      {"", "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string member =
        c.value.empty() ? "" : R"("approximateArrivalTimestamp":)" + c.value + ",";
    kinesis::EventBatch batch;
    ASSERT_FALSE(kinesis::ReadPayload(
        R"({"Records":[{"kinesis":{)" + member + R"("partitionKey":"p"}}]})", batch));
    EXPECT_EQ((*batch.Records)[0].Kinesis.ApproximateArrivalTimestamp.String(), c.text);
    EXPECT_EQ((*batch.Records)[0].Kinesis.PartitionKey, "p");
  }
}

TEST_F(PayloadTest, ArrivalTimestampAsTextFailsAtOnce) {
  kinesis::EventBatch batch;
  // A string arrival timestamp ends the read at once. The earlier awsRegion mismatch is not the
  // error reported, and partitionKey, which comes after it, is never assigned.
  reflect::error err = kinesis::ReadPayload(
      R"({"Records":[{"awsRegion":5,"kinesis":{"approximateArrivalTimestamp":"1428537600",
          "partitionKey":"not read"}}]})",
      batch);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
  EXPECT_EQ(err.Error(),
            "json: cannot unmarshal string into kinesis.Record.approximateArrivalTimestamp of "
            "type float64");
  EXPECT_EQ((*batch.Records)[0].Kinesis.PartitionKey, "");
  // Not even the epoch: the member whose read failed keeps the zero time.
  EXPECT_TRUE((*batch.Records)[0].Kinesis.ApproximateArrivalTimestamp.IsZero());
}

TEST_F(PayloadTest, DataForms) {
  struct Case {
    std::string value;
    bool present;
    std::string bytes;
    std::size_t cap;
  };
  // A base64 string is decoded, and an empty string gives present but empty data. Null leaves the
  // data absent, and an array of numbers is taken byte by byte, giving "Hi" with capacity 4.
  const std::vector<Case> cases = {
      {R"("SGVsbG8=")", true, "Hello", 6},
      {R"("")", true, "", 0},
      {"null", false, "", 0},
      {"[72,105]", true, "Hi", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kinesis::EventBatch batch;
    ASSERT_FALSE(
        kinesis::ReadPayload(R"({"Records":[{"kinesis":{"data":)" + c.value + "}}]}", batch));
    const auto& data = (*batch.Records)[0].Kinesis.Data;
    ASSERT_EQ(data.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(Text(*data), c.bytes);
      EXPECT_EQ(data->capacity(), c.cap);
    }
  }
}

TEST_F(PayloadTest, DataWithoutPaddingFailsAfterTheWholePayload) {
  kinesis::EventBatch batch;
  // The base64 error is held while the rest of the payload is read. The bad data stays absent, but
  // partitionKey and the next record are still assigned.
  reflect::error err = kinesis::ReadPayload(
      R"({"Records":[{"kinesis":{"data":"SGVsbG8","partitionKey":"read"}},{"eventID":"read"}]})",
      batch);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.type()->Name(), "CorruptInputError");
  EXPECT_EQ(err.Error(), "illegal base64 data at input byte 4");
  ASSERT_EQ(batch.Records->size(), 2u);
  EXPECT_FALSE((*batch.Records)[0].Kinesis.Data.has_value());
  EXPECT_EQ((*batch.Records)[0].Kinesis.PartitionKey, "read");
  EXPECT_EQ((*batch.Records)[1].EventID, "read");
}

TEST_F(PayloadTest, FirstTypeMismatchIsReportedAfterTheWholePayload) {
  kinesis::EventBatch batch;
  // There are two type mismatches and one bad data string, and only the first mismatch is
  // returned. All three records are still built, and later members such as eventID "b" are set.
  reflect::error err = kinesis::ReadPayload(
      R"({"Records":[{"awsRegion":5,"eventID":"a"},{"awsRegion":true,"eventID":"b"},
          {"kinesis":{"data":"!"}}]})",
      batch);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
  EXPECT_EQ(err.Error(),
            "json: cannot unmarshal number into kinesis.EventRecord.awsRegion of type string");
  ASSERT_EQ(batch.Records->size(), 3u);
  EXPECT_EQ((*batch.Records)[1].EventID, "b");
}

TEST_F(PayloadTest, MalformedPayloadsFailBeforeAnythingIsRead) {
  // Each payload is malformed JSON: empty, unclosed, unbalanced or followed by trailing text. The
  // syntax check fails before Records is touched.
  for (std::string payload : {"", "{", R"({"Records":[{}])", R"({"Records":[]}})"}) {
    SCOPED_TRACE(payload);
    kinesis::EventBatch batch;
    reflect::error err = kinesis::ReadPayload(payload, batch);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "SyntaxError");
    EXPECT_FALSE(batch.Records.has_value());
  }
  kinesis::EventBatch batch;
  // The payload is well-formed, but it is an array where an object is wanted, so it fails as a
  // type error against EventBatch itself rather than as a syntax error.
  reflect::error err = kinesis::ReadPayload("[]", batch);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "json: cannot unmarshal array into value of type kinesis.EventBatch");
}

}  // namespace
