// The deployment package fed from a real Kinesis API: records put on an
// in-memory Kinesis server (kinesalite) with the AWS SDK's Kinesis client,
// read back shard by shard, shaped as Lambda's event source mapping shapes
// them and invoked under @vercel/fun's Runtime API server (stream_peer.js).
// Whatever went on the stream must come back from the dump.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/text.h"

namespace streamtest {
namespace {

using testsupport::RunBounded;
using testsupport::RunResult;
using testsupport::SourcePath;
using testsupport::SplitLines;

// A stream record as the driver put it or as the dump shows it; byte
// strings as lowercase hex.
struct StreamRecord {
  std::string event_id;
  std::string sequence;
  std::string key;
  std::string data;
  bool operator==(const StreamRecord&) const = default;
};

// A user record of an aggregate: the sequence number of the stream record
// that carries it, its place in the aggregate, and what the producer gave
// it ("-": no explicit hash key).
struct UserRecord {
  std::string sequence;
  std::string subsequence;
  std::string key;
  std::string hash_key;
  std::string data;
  bool operator==(const UserRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StreamRecord& r) {
  return os << "{" << r.event_id << " " << r.sequence << " \"" << r.key << "\" " << r.data << "}";
}

std::ostream& operator<<(std::ostream& os, const UserRecord& r) {
  return os << "{" << r.sequence << "/" << r.subsequence << " \"" << r.key << "\" " << r.hash_key
            << " " << r.data << "}";
}

// One invocation of the driver's output: what it sent, what the function
// wrote and what it replied.
struct Invocation {
  std::string shard;
  std::vector<StreamRecord> sent;
  std::vector<UserRecord> sent_users;
  std::string state;   // the event's state as JSON (windows only)
  std::string dump;    // the function's standard output
  std::string result;  // "<status code> <function error or -> <payload>"
};

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\n'))
      ++i;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\n')
      ++end;
    if (end > i) words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

bool Consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes the driver's output apart into its invocations.
std::vector<Invocation> Invocations(const std::string& out) {
  std::vector<Invocation> calls(1);
  bool in_dump = false;
  for (const std::string& line : SplitLines(out)) {
    std::string_view rest = line;
    Invocation& call = calls.back();
    if (in_dump) {
      if (Consume(rest, "result: ")) {
        call.result = std::string(rest.substr(0, rest.find('\n')));
        in_dump = false;
        calls.emplace_back();
      } else {
        call.dump += line;
      }
      continue;
    }
    std::vector<std::string> w = Words(line);
    // Empty data is an empty last word.
    if ((w.size() == 3 && w[0] == "record") || (w.size() == 5 && w[0] == "user")) w.emplace_back();
    if (w.size() == 4 && w[0] == "record") {
      call.sent.push_back({"", w[1], Unhex(w[2]), w[3]});
    } else if (w.size() == 6 && w[0] == "user") {
      call.sent_users.push_back({w[1], w[2], Unhex(w[3]), w[4], w[5]});
    } else if (Consume(rest, "state ")) {
      call.state = std::string(rest.substr(0, rest.find('\n')));
    } else if (w.size() == 2 && w[0] == "invoke") {
      call.shard = w[1];
      for (StreamRecord& r : call.sent)
        r.event_id = call.shard + ":" + r.sequence;
      in_dump = true;
    } else {
      ADD_FAILURE() << "unexpected line from the driver: " << line;
    }
  }
  calls.pop_back();
  return calls;
}

// The text of a dumped string field: `Name: (string) (len=N) "text",`.
std::string QuotedText(std::string_view field) {
  const std::size_t open = field.find('"');
  const std::size_t close = field.rfind('"');
  return open == std::string_view::npos || close <= open
             ? std::string(field)
             : std::string(field.substr(open + 1, close - open - 1));
}

// The bytes of a hexadecimal dump's lines ("00000000  48 65 ...  |He...|"),
// as lowercase hex.
std::string HexDumpBytes(const std::vector<std::string>& lines, std::size_t& i) {
  std::string hex;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
    if (line.substr(0, 1) == "}") break;
    const std::vector<std::string> words = Words(line.substr(0, line.find('|')));
    for (std::size_t k = 1; k < words.size(); ++k)
      hex += words[k];
  }
  return hex;
}

// The stream records and the user records that a dump shows, in its order.
std::tuple<std::vector<StreamRecord>, std::vector<UserRecord>> Dumped(const std::string& dump) {
  std::vector<StreamRecord> records;
  std::vector<UserRecord> users;
  enum { kNone, kStream, kAggregate, kUser } in = kNone;
  std::string aggregate_sequence;
  const std::vector<std::string> lines = SplitLines(dump);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
    if (line.starts_with("(kinesis.EventRecord) {")) {
      records.emplace_back();
      in = kStream;
    } else if (line.starts_with("(kinesis.AggregatedRecord) {")) {
      in = kAggregate;
    } else if (line.starts_with("(kinesis.DecodedData) {")) {
      in = kNone;
    } else if (line.starts_with("(kinesis.UserRecord) {")) {
      users.push_back({aggregate_sequence, "", "", "-", ""});
      in = kUser;
    } else if (Consume(line, "EventID: ")) {
      const std::string id = QuotedText(line);
      if (in == kStream) records.back().event_id = id;
      if (in == kAggregate) aggregate_sequence = id.substr(id.find(':') + 1);
    } else if (Consume(line, "SequenceNumber: ") && in == kStream) {
      records.back().sequence = QuotedText(line);
    } else if (Consume(line, "SubSequenceNumber: (uint64) ") && in == kUser) {
      users.back().subsequence = std::string(line.substr(0, line.find(',')));
    } else if (Consume(line, "PartitionKey: ")) {
      (in == kUser ? users.back().key : records.back().key) = QuotedText(line);
    } else if (Consume(line, "ExplicitHashKey: (string) ") && in == kUser) {
      users.back().hash_key = QuotedText(line);
    } else if (line.starts_with("Data: ([]uint8) (len=") && line.ends_with("{\n")) {
      (in == kUser ? users.back().data : records.back().data) = HexDumpBytes(lines, ++i);
    }
  }
  return {records, users};
}

// The text dump that the function's JSON log lines `log` hold, put back
// together by kinesis-logs.
std::string TextOfJsonLog(const std::string& log) {
  const testsupport::ScratchFile lines("stream_json_log");
  lines.Write(log);
  const RunResult r =
      RunBounded({"/bin/sh", "-c", "exec \"$0\" < \"$1\"",
                  testsupport::ExecutableFromEnv("KD_LOGS_EXE", KD_LOGS_EXE), lines.path()});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// The package, the driver's peers and node, or the reason the test skips.
struct Peers {
  std::string skip;
  std::vector<std::string> argv;
};

Peers FindPeers() {
#ifndef KD_PACKAGE_ZIP
  return {"no deployment package in this build", {}};
#else
  const char* stream_env = std::getenv("KD_STREAM_PEER_DIR");
  const std::string stream = stream_env != nullptr ? stream_env : KD_STREAM_PEER_DIR;
  const char* fun_env = std::getenv("KD_RUNTIME_API_PEER_DIR");
  const std::string fun = std::string(fun_env != nullptr ? fun_env : KD_RUNTIME_API_PEER_DIR) +
                          "/node_modules/@vercel/fun";
  if (std::string_view(KD_NODE_MISSING) != "") return {KD_NODE_MISSING, {}};
  for (const char* module :
       {"kinesalite", "@aws-sdk/client-kinesis", "@smithy/node-http-handler", "aws-kinesis-agg"}) {
    const std::string file = stream + "/node_modules/" + module + "/package.json";
    if (::access(file.c_str(), R_OK) != 0)
      return {
          std::string(module) + " is not installed in " + stream + " (scripts/setup installs it)",
          {}};
  }
  if (::access((fun + "/package.json").c_str(), R_OK) != 0)
    return {"@vercel/fun is not installed in " + fun + " (scripts/setup installs it)", {}};
  return {
      "",
      {KD_NODE, SourcePath("tests/stream/stream_peer.js"), stream, fun, KD_PACKAGE_ZIP}};
#endif
}

// Runs the driver's `run` with `env` in the function's environment.
std::vector<Invocation> Drive(const std::string& run, const std::vector<std::string>& env) {
  Peers peers = FindPeers();
  peers.argv.push_back(run);
  peers.argv.insert(peers.argv.end(), env.begin(), env.end());
  const RunResult r =
      RunBounded(peers.argv, std::chrono::milliseconds(90000), {"TZ=UTC", "NODE_NO_WARNINGS=1"});
  EXPECT_EQ(r.status, 0) << r.out;
  return Invocations(r.out);
}

TEST(StreamPeerTest, EveryRecordPutOnTheStreamComesBackFromTheDump) {
  if (const Peers peers = FindPeers(); !peers.skip.empty()) GTEST_SKIP() << peers.skip;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool deaggregating;
  };
  const std::vector<Case> cases = {
      {"default", {}, false},
      {"deaggregating", {"KINESIS_DUMP_DEAGGREGATE=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Invocation> calls = Drive("batches", c.env);
    // The driver spreads its records over two shards: one batch each.
    ASSERT_EQ(calls.size(), 2u);
    for (const Invocation& call : calls) {
      SCOPED_TRACE(call.shard);
      EXPECT_FALSE(call.sent.empty());
      EXPECT_EQ(call.result, "200 - null");
      const auto [records, users] = Dumped(call.dump);
      EXPECT_EQ(records, call.sent);
      EXPECT_EQ(users, call.sent_users);
      EXPECT_EQ(call.dump.find("(kinesis.AggregatedRecord)") != std::string::npos,
                c.deaggregating && !call.sent_users.empty());
    }
    if (c.deaggregating) {
      EXPECT_TRUE(!calls[0].sent_users.empty() || !calls[1].sent_users.empty());
    }
  }
}

// Records at Kinesis's limits (one byte, none, 1 MiB, a 256-character key)
// and an aggregate with tags come back whole, in every data setting that
// keeps the hexadecimal dump, and a gzip blob of two members decodes whole.
TEST(StreamPeerTest, RecordsAtTheStreamsLimitsComeBackWhole) {
  if (const Peers peers = FindPeers(); !peers.skip.empty()) GTEST_SKIP() << peers.skip;
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"deaggregating", {"KINESIS_DUMP_DEAGGREGATE=1"}},
      {"deaggregating and decoding, JSON log",
       {"KINESIS_DUMP_DEAGGREGATE=1", "KINESIS_DUMP_DATA=both", "AWS_LAMBDA_LOG_FORMAT=JSON"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Invocation> calls = Drive("limits", c.env);
    ASSERT_EQ(calls.size(), 1u);
    const Invocation& call = calls[0];
    EXPECT_EQ(call.result, "200 - null");
    ASSERT_EQ(call.sent.size(), 6u);
    EXPECT_EQ(call.sent[2].data.size(), 2u * (1024 * 1024 - 3));
    const bool json = c.env.size() > 1;
    const std::string dump = json ? TextOfJsonLog(call.dump) : call.dump;
    const auto [records, users] = Dumped(dump);
    EXPECT_EQ(records, call.sent);
    EXPECT_EQ(users, call.sent_users);
    EXPECT_NE(dump.find("   Tags: ([]kinesis.Tag) (len=2 cap=2) {\n"
                        "    (kinesis.Tag) {\n"
                        "     Key: (string) (len=3) \"env\",\n"
                        "     Value: (string) (len=4) \"prod\"\n"
                        "    },\n"
                        "    (kinesis.Tag) {\n"
                        "     Key: (string) (len=4) \"bare\",\n"
                        "     Value: (interface {}) <nil>\n"),
              std::string::npos);
    EXPECT_EQ(dump.find(" Compression: (string) (len=4) \"gzip\",\n"
                        " Value: (string) (len=7) \"one two\",\n"
                        " Problem: (string) \"\"\n") != std::string::npos,
              json);
  }
}

// In a tumbling window Lambda hands each invocation the state that the
// reply before it returned; the function returns the state it was given.
TEST(StreamPeerTest, AWindowCarriesItsStateFromEachReplyToTheNextEvent) {
  if (const Peers peers = FindPeers(); !peers.skip.empty()) GTEST_SKIP() << peers.skip;
  const std::vector<Invocation> calls = Drive("window", {});
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Invocation& call = calls[i];
    SCOPED_TRACE("invocation " + std::to_string(i));
    ASSERT_FALSE(call.state.empty());
    EXPECT_EQ(call.result, "200 - {\"state\":" + call.state + ",\"batchItemFailures\":[]}");
    if (i > 0) {
      std::string_view reply = calls[i - 1].result;
      ASSERT_TRUE(Consume(reply, "200 - {\"state\":"));
      reply.remove_suffix(std::string_view(",\"batchItemFailures\":[]}").size());
      EXPECT_EQ(call.state, reply);
    }
    const auto [records, users] = Dumped(call.dump);
    EXPECT_EQ(records, call.sent);
    EXPECT_TRUE(users.empty());
    EXPECT_NE(call.dump.find("\n State: (kinesis.WindowState) " + call.state + ",\n"),
              std::string::npos)
        << call.dump;
    EXPECT_NE(call.dump.find("\n ShardID: (string) (len=" + std::to_string(call.shard.size()) +
                             ") \"" + call.shard + "\",\n"),
              std::string::npos);
    const bool last = i + 1 == calls.size();
    EXPECT_NE(call.dump.find(std::string("\n IsFinalInvokeForWindow: (bool) ") +
                             (last ? "true" : "false") + ",\n"),
              std::string::npos);
    EXPECT_EQ(call.sent.empty(), last);
  }
}

}  // namespace
}  // namespace streamtest
