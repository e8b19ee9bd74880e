// The function's opt-in output settings: budgets, decoding, record lines;
// and the output it is handed, through which it writes every block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "function/handler.h"
#include "hosting/hosting.h"
#include "hosting/log.h"
#include "hosting/output.h"
#include "invoke.h"
#include "json/base64.h"
#include "json/json.h"
#include "json/tree.h"
#include "kinesis/aggregation.h"
#include "strfmt/writer.h"
#include "testsupport/capture.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"

namespace {

using function::DataView;
using function::OutputSettings;

// Runs `handler` on `payload` under `settings` and gives its standard output.
std::string RunWith(const OutputSettings& settings, const std::string& payload,
                    function::Handler handler = &function::eventHandler) {
  // The settings are process-wide, so they are set just for this invocation and reset to the
  // defaults afterwards; otherwise one test's settings would carry into the next.
  function::SetOutputSettings(settings);
  std::string out;
  const hosting::InvokeReply reply = functiontest::InvokeFunction(payload, &out, handler);
  function::SetOutputSettings(OutputSettings());
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_FALSE(reply.Error.has_value());
  return out;
}

std::string Example(const std::string& name) {
  return testsupport::ReadFile(testsupport::SourcePath("examples/" + name + ".json"));
}

// A payload of one record per entry of `data`.
std::string Payload(const std::vector<std::vector<std::uint8_t>>& data,
                    const std::string& key = "pk") {
  // Record i has the eventID shardId-000000000001:i, the sequence number i, a fixed arrival time
  // and its data in base64; the record-line test expects the part before the colon as the shard
  // id.
  std::string p = R"({"Records":[)";
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::string b64;
    json::AppendBase64(b64, data[i]);
    if (i > 0) p += ",";
    p += R"({"eventID":"shardId-000000000001:)" + std::to_string(i) +
         R"(","kinesis":{"partitionKey":")" + key + R"(","sequenceNumber":")" + std::to_string(i) +
         R"(","approximateArrivalTimestamp":1428537600.5,"data":")" + b64 + R"("}})";
  }
  return p + "]}";
}

// A name missing from the map reads as an unset variable, given as nullptr; otherwise the pointer
// stays valid for as long as that map entry is unchanged.
const char* Lookup(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

TEST(OutputSettings, ReadEachVariableAndRefuseBadValuesInOneLine) {
  // Static so that the lambda below can reach it without a capture; each case replaces its
  // contents before reading.
  static std::map<std::string, std::string> env;
  auto get = [](const char* name) { return Lookup(env, name); };
  struct Case {
    std::map<std::string, std::string> vars;
    std::string error;  // empty: accepted
  };
  // Each refused value yields a single line that names the variable, what it accepts and the
  // quoted value; the first two cases are accepted.
  const Case cases[] = {
      {{}, ""},
      {{{"KINESIS_DUMP_DATA", "both"}, {"KINESIS_DUMP_MAX_DATA_BYTES", "0"}}, ""},
      {{{"KINESIS_DUMP_DATA", "raw"}},
       "KINESIS_DUMP_DATA must be unset, hex, none, decoded or both, not \"raw\""},
      {{{"KINESIS_DUMP_MAX_OUTPUT_BYTES", "-5"}},
       "KINESIS_DUMP_MAX_OUTPUT_BYTES must be a whole number (0: no cap), not \"-5\""},
      {{{"KINESIS_DUMP_MAX_DATA_BYTES", "12k"}},
       "KINESIS_DUMP_MAX_DATA_BYTES must be a whole number (0: no cap), not \"12k\""},
      {{{"KINESIS_DUMP_MAX_EXPANSION", "0"}},
       "KINESIS_DUMP_MAX_EXPANSION must be a whole number above 0, not \"0\""},
      {{{"KINESIS_DUMP_MAX_INFLATED_BYTES", ""}},
       "KINESIS_DUMP_MAX_INFLATED_BYTES must be a whole number above 0, not \"\""},
      {{{"KINESIS_DUMP_RECORD_LINES", "yes"}},
       "KINESIS_DUMP_RECORD_LINES must be unset, 0 or 1, not \"yes\""},
  };
  for (const Case& c : cases) {
    env = c.vars;
    OutputSettings s;
    // 77 is a marker: reading with no variables set must still change it, so unset variables are
    // reset to their defaults, while a refused value must leave it.
    s.maxDataBytes = 77;
    reflect::error err = function::ReadOutputSettings(get, s);
    SCOPED_TRACE(c.error);
    if (c.error.empty()) {
      EXPECT_FALSE(err);
      EXPECT_NE(s.maxDataBytes, 77u);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Error(), c.error);
      // A refused setting leaves the whole struct as it was, not partly written.
      EXPECT_EQ(s.maxDataBytes, 77u);  // unchanged
    }
  }
}

TEST(OutputSettings, DefaultsLeaveEveryExampleAsItWas) {
  // The default settings must reproduce the golden dumps byte for byte, with both handlers.
  for (const std::string name : {"one-record", "batch", "aggregated"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunWith(OutputSettings(), Example(name)), testsupport::ReadGolden(name + ".dump"));
  }
  EXPECT_EQ(RunWith(OutputSettings(), Example("aggregated"), &function::deaggregatingEventHandler),
            testsupport::ReadGolden("aggregated-deaggregated.dump"));
}

// Twenty 'x' bytes (0x78) are dumped under each view and cap. A cap of 0, or one at or above 20,
// shows every byte, so the second hex line at offset 0x10 holds the last four. A cap of 16 ends
// after the first full line and reports 4 bytes left out. The none view leaves out all 20 whatever
// the cap.
TEST(OutputBudgets, DataCapsShowTheFirstBytesAndSayHowManyWereLeftOut) {
  const std::vector<std::uint8_t> twenty(20, 'x');
  struct Case {
    DataView view;
    std::uint64_t cap;
    std::string want;
  };
  const Case cases[] = {
      {DataView::kHex, 0, "00000010  78 78 78 78"},
      {DataView::kHex, 20, "00000010  78 78 78 78"},
      {DataView::kHex, 21, "00000010  78 78 78 78"},
      {DataView::kHex, 16, "|xxxxxxxxxxxxxxxx|\n     <4 bytes left out>\n    },"},
      {DataView::kNone, 0, "(len=20 cap=21) {\n     <20 bytes left out>\n    },"},
      {DataView::kNone, 100, "(len=20 cap=21) {\n     <20 bytes left out>\n    },"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.view)) + " cap " + std::to_string(c.cap));
    OutputSettings s;
    s.data = c.view;
    s.maxDataBytes = c.cap;
    const std::string out = RunWith(s, Payload({twenty}));
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
    // Capping the data leaves the record's other fields in the dump.
    EXPECT_NE(out.find("PartitionKey: (string) (len=2) \"pk\""), std::string::npos);
  }
}

TEST(OutputBudgets, OutputCapCutsOnALineAndCountsWhatWasLeftOut) {
  const std::string payload = Example("batch");
  const std::string whole = testsupport::ReadGolden("batch.dump");
  // Counts the batch's records by their block openings at two-space indent, for the left-out count
  // in the marker.
  std::size_t records = 0;
  for (std::size_t at = whole.find("\n  (kinesis.EventRecord) {\n"); at != std::string::npos;
       at = whole.find("\n  (kinesis.EventRecord) {\n", at + 1))
    ++records;
  // Caps of 1 and 700 cut the dump, the whole size minus one cuts its last line, and the whole
  // size or more must leave it untouched and without a marker.
  for (const std::uint64_t cap : {std::uint64_t{1}, std::uint64_t{700}, whole.size() - 1,
                                  std::uint64_t{whole.size()}, whole.size() + 1}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    OutputSettings s;
    s.maxOutputBytes = cap;
    const std::string out = RunWith(s, payload);
    if (cap >= whole.size()) {
      EXPECT_EQ(out, whole);
      continue;
    }
    // The marker is searched from the end; everything before it is the text that was kept.
    const std::size_t marker = out.rfind("<output cut at ");
    ASSERT_NE(marker, std::string::npos) << out;
    const std::string kept = out.substr(0, marker);
    EXPECT_LE(kept.size(), cap);
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0);
    // The kept text is a prefix of the whole dump, fits within the cap and ends at a line break;
    // with a cap of 1 nothing fits, so it is empty.
    EXPECT_TRUE(kept.empty() || kept.back() == '\n');
    // Whole records kept are those closed within the text.
    std::size_t closed = 0;
    // A record's block closes with "\n  }," or, for the last one, "\n  }\n"; records not closed in
    // the kept text count as left out.
    for (std::size_t at = kept.find("\n  }"); at != std::string::npos;
         at = kept.find("\n  }", at + 1))
      closed += kept.compare(at, 5, "\n  },") == 0 || kept.compare(at, 5, "\n  }\n") == 0;
    // A count of one takes the singular.
    const auto counted = [](std::size_t n, const std::string& noun) {
      return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
    };
    // The marker gives the cap, the records not closed, the bytes of the whole dump that were not
    // kept and the setting's name. For a cap of 1 that is every record and every byte of the dump.
    const std::string want = "<output cut at " + counted(cap, "byte") + ": " +
                             counted(records - closed, "record") + " and " +
                             counted(whole.size() - kept.size(), "byte") +
                             " left out (KINESIS_DUMP_MAX_OUTPUT_BYTES)>\n";
    EXPECT_EQ(out.substr(marker), want);
  }
}

TEST(OutputBudgets, OutputCapNeverCutsInsideACharacter) {
  // A key of two-byte characters on one long line.
  std::string key;
  // Two hundred two-byte UTF-8 characters make a 400-byte key, all of it on one line of the dump.
  for (int i = 0; i < 200; ++i)
    key += "\xc3\xa9";
  OutputSettings s;
  // Caps from 400 to 1393 in steps of 7 fall at many offsets within and around that long line;
  // since the kept text always ends at a line break, no cut can split a character's two bytes.
  for (std::uint64_t cap = 400; cap < 1400; cap += 7) {
    s.maxOutputBytes = cap;
    const std::string out = RunWith(s, Payload({{'a'}}, key));
    const std::string kept = out.substr(0, out.rfind("<output cut at "));
    ASSERT_TRUE(kept.empty() || kept.back() == '\n') << cap;
  }
}

// One aggregate of 150,000 empty user records that share one 100 KB key:
// without a bound its dump would be some 15 GB.
TEST(OutputBudgets, AmplifyingAggregatesAreCutByDefault) {
  std::vector<kinesis::UserRecord> users(150000);
  const std::string key(100000, 'k');
  for (kinesis::UserRecord& u : users)
    u.PartitionKey = key;
  const std::vector<std::uint8_t> aggregate = kinesis::EncodeAggregate(users);
  // The encoded aggregate stays under 1 MiB even though its dump would be some 15 GB.
  ASSERT_LT(aggregate.size(), std::size_t{1} << 20);  // one record at most
  const std::string payload = Payload({aggregate});
  const auto start = std::chrono::steady_clock::now();
  const std::string out = RunWith(OutputSettings(), payload, &function::deaggregatingEventHandler);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The batch's size for the bound is its data plus its two-byte partition key "pk".
  const std::uint64_t bytes = aggregate.size() + 2;  // its data and its key "pk"
  // The default bound allows user records worth 16 times the batch's bytes, each costing its key
  // plus kUserRecordCost, so shown = 16 × bytes / (100000 + kUserRecordCost), rounded down.
  const std::size_t shown = 16 * bytes / (key.size() + function::kUserRecordCost);
  // The batch's own dump (some 5 bytes a byte) and at most 16 times its
  // bytes in user records, with their dumps' lines.
  EXPECT_LT(out.size(), 22 * bytes);
  // The cut line reports the user records past the bound, 150000 minus those shown, and the
  // batch's byte count.
  EXPECT_NE(out.find("<user records cut: " + std::to_string(150000 - shown) +
                     " left out, past 16 times the batch's " + std::to_string(bytes) +
                     " bytes (KINESIS_DUMP_MAX_EXPANSION raises the bound)>\n"),
            std::string::npos);
  EXPECT_NE(out.find("UserRecords: ([]kinesis.UserRecord) (len=" + std::to_string(shown) + " "),
            std::string::npos);
  // Not a timing test: a report of the order of magnitude.
  RecordProperty("seconds", std::to_string(seconds));

  // Raised, the bound lets more through.
  OutputSettings raised;
  raised.maxExpansion = 32;
  const std::string more = RunWith(raised, payload, &function::deaggregatingEventHandler);
  // Raising the factor to 32 raises the number shown in proportion.
  EXPECT_NE(more.find("(len=" + std::to_string(32 * bytes / (key.size() + 16)) + " "),
            std::string::npos);
}

// The count bound holds at most so many user records of a batch, across its
// aggregates, and says how many it left out; within it the dump is the same
// as without it.
TEST(OutputBudgets, UserRecordsPastTheCountBoundAreLeftOutWithOneLine) {
  // Builds an aggregate of n user records, each with the key "pk" and one data byte.
  auto aggregateOf = [](std::size_t n) {
    std::vector<kinesis::UserRecord> users(n);
    for (kinesis::UserRecord& u : users) {
      u.PartitionKey = "pk";
      u.Data = {'d'};
    }
    return kinesis::EncodeAggregate(users);
  };
  // Two aggregates of 3 and 4 around a plain record: 7 user records in all, counted across both
  // aggregates.
  const std::string payload = Payload({aggregateOf(3), {'p', 'l', 'a', 'i', 'n'}, aggregateOf(4)});
  const std::string whole =
      RunWith(OutputSettings(), payload, &function::deaggregatingEventHandler);
  struct Case {
    std::uint64_t bound;
    std::vector<std::size_t> lens;  // of each aggregate's UserRecords
    std::string line;               // empty: none, and the same dump as without a bound
  };
  // A bound of 7 or more keeps all seven and changes nothing. A bound of 6 keeps 3 + 3 and leaves
  // 1 out, 3 keeps the first aggregate and empties the second, and 1 keeps one and leaves 6 out,
  // naming a single "user record".
  const Case cases[] = {
      {7, {3, 4}, ""},
      {100, {3, 4}, ""},
      {6,
       {3, 3},
       "<user records cut: 1 left out, past 6 user records "
       "(KINESIS_DUMP_MAX_USER_RECORDS raises the bound)>\n"},
      {3,
       {3, 0},
       "<user records cut: 4 left out, past 3 user records "
       "(KINESIS_DUMP_MAX_USER_RECORDS raises the bound)>\n"},
      {1,
       {1, 0},
       "<user records cut: 6 left out, past 1 user record "
       "(KINESIS_DUMP_MAX_USER_RECORDS raises the bound)>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.bound));
    OutputSettings s;
    s.maxUserRecords = c.bound;
    const std::string out = RunWith(s, payload, &function::deaggregatingEventHandler);
    if (c.line.empty()) {
      EXPECT_EQ(out, whole);
      continue;
    }
    ASSERT_GE(out.size(), c.line.size());
    // The line about the cut comes last in the output.
    EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line);
    std::size_t at = 0;
    // Each aggregate's UserRecords header is looked for in batch order. A kept list shows a
    // capacity equal to its length.
    for (const std::size_t len : c.lens) {
      // An aggregate with none left is shown empty.
      const std::string want =
          len == 0 ? std::string("UserRecords: ([]kinesis.UserRecord) {\n }")
                   : "UserRecords: ([]kinesis.UserRecord) (len=" + std::to_string(len) +
                         " cap=" + std::to_string(len) + ")";
      at = out.find(want, at);
      EXPECT_NE(at, std::string::npos) << want << "\n" << out;
      if (at == std::string::npos) break;
      // Moves past the match, so that the next aggregate's header is not found at the same place.
      ++at;
    }
    // The records kept are the first ones, as without the bound.
    const std::size_t first = out.find("(kinesis.AggregatedRecord) {\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.compare(0, first, whole, 0, first), 0) << "the batch itself is dumped whole";
  }
  // Read from the environment, a positive count.
  static std::map<std::string, std::string> env;
  auto get = [](const char* name) { return Lookup(env, name); };
  env = {{"KINESIS_DUMP_MAX_USER_RECORDS", "5"}};
  OutputSettings read;
  ASSERT_FALSE(function::ReadOutputSettings(get, read));
  EXPECT_EQ(read.maxUserRecords, 5u);
  // The same struct is read again; 0 is refused because the count bound must be above 0, unlike
  // the byte caps, for which 0 means no cap.
  env = {{"KINESIS_DUMP_MAX_USER_RECORDS", "0"}};
  reflect::error err = function::ReadOutputSettings(get, read);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "KINESIS_DUMP_MAX_USER_RECORDS must be a whole number above 0, not \"0\"");
}

TEST(Decoding, CloudWatchLogsExampleDecodesExactly) {
  OutputSettings s;
  s.data = DataView::kDecoded;
  // With the decoded view the CloudWatch Logs example must match its golden file exactly.
  EXPECT_EQ(RunWith(s, Example("cloudwatch-logs")),
            testsupport::ReadGolden("cloudwatch-logs-decoded.dump"));
  // Without the setting its data is a hexadecimal dump like any other.
  EXPECT_EQ(RunWith(OutputSettings(), Example("cloudwatch-logs")).find("DecodedData"),
            std::string::npos);
}

TEST(Decoding, AWindowedBatchKeepsItsWindowAndGainsItsDecodedData) {
  OutputSettings s;
  s.data = DataView::kDecoded;
  // A windowed batch keeps its WindowedEventBatch type, its Window block comes before the decoded
  // data, and a JSON number in the data is shown as int64.
  const std::string out = RunWith(s, Example("windowed"));
  const std::size_t window = out.find("\n Window: (kinesis.TimeWindow) {\n");
  const std::size_t decoded = out.find("\n(kinesis.DecodedData) {\n");
  ASSERT_NE(window, std::string::npos) << out;
  ASSERT_NE(decoded, std::string::npos) << out;
  EXPECT_LT(window, decoded);
  EXPECT_NE(out.find("(string) (len=5) \"value\": (int64) 7"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("(kinesis.WindowedEventBatch) {\n", 0), 0u) << out;
}

TEST(RecordLines, EachRecordIsOneJsonLineUnder256KB) {
  // Five kinds of data: short JSON, long plain text, long control bytes (escaped as text), long
  // binary (sent as base64) and nothing; the three long ones exceed what one line can carry.
  std::vector<std::vector<std::uint8_t>> data = {
      {'{', '"', 'a', '"', ':', '1', '}'},
      std::vector<std::uint8_t>(300000, 'x'),   // text, cut
      std::vector<std::uint8_t>(300000, 0x01),  // text of control bytes: escapes, cut
      std::vector<std::uint8_t>(200000, 0xff),  // binary: base64, cut
      {},
  };
  // Each line must hold one whole record under both views: shorter than kMaxRecordLine with its
  // line break, valid JSON, and carrying the record's key, sequence number and shard id.
  for (const DataView view : {DataView::kHex, DataView::kDecoded}) {
    OutputSettings s;
    s.recordLines = true;
    s.data = view;
    const std::string out = RunWith(s, Payload(data));
    std::size_t start = 0, n = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = out.substr(start, end - start);
      SCOPED_TRACE("line " + std::to_string(n));
      EXPECT_LT(line.size() + 1, function::kMaxRecordLine);
      reflect::Any tree;
      EXPECT_FALSE(json::ReadTree(line, tree));
      EXPECT_NE(line.find("\"partitionKey\":\"pk\""), std::string::npos);
      EXPECT_NE(line.find("\"sequenceNumber\":\"" + std::to_string(n) + "\""), std::string::npos);
      EXPECT_NE(line.find("\"shardId\":\"shardId-000000000001\""), std::string::npos);
      // Only the three records of 200000 bytes or more are cut and carry dataLeftOut.
      const bool cut = data[n].size() >= 200000;
      const std::size_t left_at = line.find(",\"dataLeftOut\":");
      EXPECT_EQ(left_at != std::string::npos, cut);
      if (cut && left_at != std::string::npos) {
        // A cut line is as full as it may be, and what it kept and what
        // it left out make up the record's data.
        EXPECT_GT(line.size() + 128, function::kMaxRecordLine);
        // 8 is the length of "data":" up to the string's first character; the string ends with a
        // quote just before ",", hence the minus 1.
        const std::size_t from = line.find("\"data\":\"") + 8;
        const std::size_t shown = left_at - 1 - from;
        // Base64 holds 3 bytes in every 4 characters, each control byte is escaped as 6
        // characters, and a plain 'x' takes one. For example, 300000 'x' bytes with S characters
        // shown keep S bytes, and dataLeftOut must be 300000 − S.
        const std::size_t kept = line.find("\"dataFormat\":\"base64\"") != std::string::npos
                                     ? shown / 4 * 3
                                 : data[n][0] == 0x01 ? shown / 6
                                                      : shown;
        // 15 is the length of ,"dataLeftOut": so the count starts there; stoul stops at the first
        // character that is not a digit.
        EXPECT_EQ(kept + std::stoul(line.substr(left_at + 15)), data[n].size());
      }
      start = end + 1;
      ++n;
    }
    EXPECT_EQ(n, data.size());
    if (view == DataView::kDecoded) {
      // Decoded, JSON data is embedded as an object and text as a string.
      EXPECT_NE(out.find(R"("dataFormat":"json","data":{"a":1}})"), std::string::npos);
      EXPECT_NE(out.find(R"("dataFormat":"text","data":"xxxx)"), std::string::npos);
    } else {
      // Under the hex view every record's data goes out as base64 of its raw bytes.
      EXPECT_NE(out.find(R"("dataFormat":"base64","data":"eyJhIjoxfQ==")"), std::string::npos);
    }
  }
}

// The arrival time of a record line is its instant's seconds since the
// epoch, also where the nanosecond count does not fit in 64 bits (before:
// an absent timestamp, year 1, wrapped around to -6795364578.871).
TEST(RecordLines, TheArrivalTimeIsTheInstantsSecondsFarFromTheEpochToo) {
  struct Case {
    const char* json;  // the timestamp's JSON value; null: absent
    const char* want;
  };
  // Times are printed as seconds with three decimals. Null is the epoch, and an absent timestamp
  // is year 1, at -62135596800. The values before year 1 and at year 10000 must come out exactly.
  // The largest value rounds to .855.
  const Case cases[] = {
      {"1428537600.5", "1428537600.500"},
      {"1510599384.123", "1510599384.123"},
      {"null", "0.000"},
      {"-1.5", "-1.500"},
      {nullptr, "-62135596800.000"},
      {"-62135596801", "-62135596801.000"},
      {"253402300800", "253402300800.000"},
      {"9223372036.854775807", "9223372036.855"},
  };
  OutputSettings s;
  s.recordLines = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json != nullptr ? c.json : "absent");
    kinesis::EventRecord r;
    if (c.json != nullptr) {
      // UnmarshalJSON returns no error on success; the absent case leaves the timestamp at its
      // default.
      ASSERT_FALSE(r.Kinesis.ApproximateArrivalTimestamp.UnmarshalJSON(c.json));
    }
    // The request id and line stamp are fixed, because only the arrival time is checked here.
    const std::string line = function::RecordLine(r, s, "req", "2024-05-01T12:00:00.123Z");
    EXPECT_NE(line.find(std::string("\"approximateArrivalTimestamp\":") + c.want + ","),
              std::string::npos)
        << line;
  }
}

}  // namespace

namespace {

// An invocation's output that keeps what the handler writes through it.
class KeptOutput final : public hosting::OutputSink {
 public:
  explicit KeptOutput(bool wanted) : wanted_(wanted) {}
  bool DumpsWanted() const override { return wanted_; }
  // Runs the handler's fill function into a string writer and keeps the text, one entry per call.
  void WriteDump(const std::function<void(strfmt::Writer&)>& fill) const override {
    strfmt::StringWriter w;
    fill(w);
    dumps.push_back(w.take());
  }
  void WriteLines(std::string_view text) const override { lines.emplace_back(text); }
  // A fixed stamp, so that record lines do not depend on the clock.
  std::string LineStamp() const override { return "2024-05-01T12:00:00.123Z"; }

  // Mutable because the sink's write methods are const.
  mutable std::vector<std::string> dumps;
  mutable std::vector<std::string> lines;

 private:
  // Answers DumpsWanted; false tells the handler that no dumps or lines are wanted.
  bool wanted_;
};

// For each case the handler's standard-output block, captured through the hosting layer, is the
// expected text. Called directly with a context that holds a KeptOutput, the handler must write
// nothing to standard output and exactly one dump, equal to that text.
TEST(HandedOutput, TheHandlerWritesEachBlockThroughTheOutputItIsHanded) {
  struct Case {
    std::string name;
    OutputSettings settings;
    function::Handler handler;
  };
  OutputSettings cut;
  cut.maxOutputBytes = 300;
  OutputSettings decoded;
  decoded.data = DataView::kBoth;
  const std::vector<Case> cases = {
      {"plain", OutputSettings(), &function::eventHandler},
      {"deaggregated", OutputSettings(), &function::deaggregatingEventHandler},
      {"cut", cut, &function::eventHandler},
      {"decoded", decoded, &function::deaggregatingEventHandler},
  };
  const std::string payload = Example("aggregated");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block the handler writes to standard output when the hosting
    // layer frames it as text.
    const std::string want = RunWith(c.settings, payload, c.handler);
    ASSERT_FALSE(want.empty());
    // The settings are process-wide, so they must be set before the direct call and reset after
    // it.
    function::SetOutputSettings(c.settings);
    kinesis::reading::EventBatch event;
    ASSERT_FALSE(json::Unmarshal(payload, event));
    const auto output = std::make_shared<KeptOutput>(true);
    const hosting::InvocationContext ctx(std::chrono::system_clock::now() + std::chrono::minutes(1),
                                         hosting::InvocationInfo{}, "", output);
    hosting::HandlerResult result;
    const std::string stdout_text =
        testsupport::CaptureStdout([&] { result = c.handler(ctx, std::move(event)); });
    function::SetOutputSettings(OutputSettings());
    EXPECT_FALSE(result.err);
    EXPECT_EQ(stdout_text, "");
    ASSERT_EQ(output->dumps.size(), 1u);
    EXPECT_EQ(output->dumps[0], want);
    EXPECT_TRUE(output->lines.empty());
  }
}

// With record lines on, the handler writes all of a batch's lines through a single WriteLines call
// and no dump. Each line opens with a timestamp and carries level INFO and the request id from the
// context's info.
TEST(HandedOutput, RecordLinesGoThroughItAsOneBlockOfLines) {
  OutputSettings s;
  s.recordLines = true;
  function::SetOutputSettings(s);
  const std::string payload = Example("batch");
  kinesis::reading::EventBatch event;
  ASSERT_FALSE(json::Unmarshal(payload, event));
  const auto output = std::make_shared<KeptOutput>(true);
  hosting::InvocationInfo info;
  info.AwsRequestID = "req-5";
  const hosting::InvocationContext ctx(std::chrono::system_clock::now() + std::chrono::minutes(1),
                                       info, "", output);
  const std::string stdout_text =
      testsupport::CaptureStdout([&] { (void)function::eventHandler(ctx, std::move(event)); });
  function::SetOutputSettings(OutputSettings());
  EXPECT_EQ(stdout_text, "");
  EXPECT_TRUE(output->dumps.empty());
  ASSERT_EQ(output->lines.size(), 1u);
  const std::string& lines = output->lines[0];
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), '\n');
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const std::string line = lines.substr(start, end - start);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("{\"timestamp\":\"", 0), 0u);
    EXPECT_NE(line.find(",\"level\":\"INFO\",\"requestId\":\"req-5\","), std::string::npos);
    start = end + 1;
  }
}

// When the output wants no dumps, the handler writes neither dumps nor record lines, under the
// default settings and with record lines on alike.
TEST(HandedOutput, NothingIsMadeWhenTheOutputWantsNoDumps) {
  OutputSettings lines;
  lines.recordLines = true;
  for (const OutputSettings& s : {OutputSettings(), lines}) {
    SCOPED_TRACE(s.recordLines ? "record lines" : "dump");
    function::SetOutputSettings(s);
    kinesis::reading::EventBatch event;
    ASSERT_FALSE(json::Unmarshal(Example("aggregated"), event));
    const auto output = std::make_shared<KeptOutput>(false);
    const hosting::InvocationContext ctx(std::chrono::system_clock::now() + std::chrono::minutes(1),
                                         hosting::InvocationInfo{}, "", output);
    (void)function::deaggregatingEventHandler(ctx, std::move(event));
    // Reset here too, so that record lines do not stay on for later tests.
    function::SetOutputSettings(OutputSettings());
    EXPECT_TRUE(output->dumps.empty());
    EXPECT_TRUE(output->lines.empty());
  }
}

}  // namespace
