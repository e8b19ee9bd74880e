// The log format and level, end to end: the function's executable run on
// payload files with AWS_LAMBDA_LOG_FORMAT and AWS_LAMBDA_LOG_LEVEL, the
// local invoker passing them on, and kinesis-logs putting the dumps back
// together from the JSON lines.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/log.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/process.h"
#include "testsupport/text.h"

namespace hostingtest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::Child;
using testsupport::ExecutableFromEnv;
using testsupport::kBound;
using testsupport::ReadFile;
using testsupport::ReadGolden;
using testsupport::Redirect;
using testsupport::ScratchFile;
using testsupport::SourcePath;
using testsupport::SplitLines;

// Paths of the three programs under test, each taken from ExecutableFromEnv with the named
// variable and the build's macro. kOneRecordJson is the example event that most runs here read.
const std::string kFunction = ExecutableFromEnv("KD_FUNCTION_EXE", KD_FUNCTION_EXE);
const std::string kInvoke = ExecutableFromEnv("KD_INVOKE_EXE", KD_INVOKE_EXE);
const std::string kLogs = ExecutableFromEnv("KD_LOGS_EXE", KD_LOGS_EXE);
const std::string kOneRecordJson = SourcePath("examples/one-record.json");

// A dated line of the text log format.
const std::string kTextLogLine = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// What a program wrote, and how it ended.
struct Ran {
  // Stays -1 when the child could not start, so a start failure fails every status check.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` to its end with the log variables of this process removed and
// `env` set, standard input from the file `in` (none when empty).
Ran RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& in = "") {
  // Output goes through scratch files that are read after the child ends.
  ScratchFile out("logging-stdout");
  ScratchFile err("logging-stderr");
  // TZ=UTC comes first, and the `env` entries follow it.
  std::vector<std::string> all_env = {"TZ=UTC"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  // The third list names variables removed from the inherited environment, so none of these five
  // values in the shell running the tests can change what the child does. Standard input is the
  // null redirect when `in` is empty.
  Child child =
      Child::Start({argv,
                    all_env,
                    {"AWS_LAMBDA_LOG_FORMAT", "AWS_LAMBDA_LOG_LEVEL", "AWS_LAMBDA_MAX_CONCURRENCY",
                     "_LAMBDA_SERVER_PORT", "AWS_LAMBDA_RUNTIME_API"},
                    in.empty() ? Redirect{Redirect::kNull, {}} : Redirect{Redirect::kFile, in},
                    {Redirect::kFile, out.path()},
                    {Redirect::kFile, err.path()}});
  Ran r;
  if (!child.ok()) return r;
  // Waits at most kBound; the output files are read only after that.
  r.status = child.Wait(kBound);
  r.out = out.Read();
  r.err = err.Read();
  return r;
}

// The six level names a JSON log line may carry.
const std::set<std::string> kLevels = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Checks that every line of `out` is a JSON log line within the size limit,
// with a level and a time stamp, and that the runs of dump objects are
// whole and unbroken; returns the dumps put back together, in order.
std::vector<std::string> DumpsOf(const std::string& out, const std::string& request_id) {
  // Reads the lines as consecutive runs. expect_part is the part the next line must carry and
  // returns to 1 after a run's last part, so a run of three goes 1, 2, 3 and back to 1.
  std::vector<std::string> dumps;
  std::int64_t expect_part = 1;
  std::int64_t parts = 0;
  for (const std::string& line : SplitLines(out)) {
    EXPECT_LE(line.size(), hosting::kMaxLogLine);
    std::optional<hosting::LogRecord> r = hosting::ReadLogLine(line);
    if (!r) {
      ADD_FAILURE() << "not a JSON log line: " << line.substr(0, 200);
      continue;
    }
    // Checked against the six names first, so an unknown level gets its own failure before the
    // INFO check below.
    EXPECT_EQ(kLevels.count(r->level), 1U) << r->level;
    EXPECT_THAT(r->timestamp,
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    EXPECT_EQ(r->level, "INFO");
    EXPECT_EQ(r->requestId, request_id);
    EXPECT_EQ(r->part, expect_part) << "the parts of a run follow one another";
    // Part 1 opens a new dump and fixes the total that every later part of the run must repeat.
    if (r->part == 1) {
      parts = r->parts;
      dumps.emplace_back();
    }
    EXPECT_EQ(r->parts, parts);
    // Before any part 1 there is no dump to add to; the wrong part number has already been
    // reported above.
    if (dumps.empty()) continue;
    dumps.back() += r->message;
    // part == parts ends the run, so the next line must start a new one.
    expect_part = r->part == r->parts ? 1 : r->part + 1;
  }
  EXPECT_EQ(expect_part, 1) << "the last run is whole";
  return dumps;
}

// At WARN and above the dump is held back in both formats. An unknown level falls back to INFO, so
// it still dumps, and adds one warning line on stderr in the chosen format.
TEST(LogLevel, HoldsBackTheDumpFromWarnUpInBothFormats) {
  const std::string dump = ReadGolden("one-record.dump");
  ASSERT_FALSE(dump.empty());
  struct Case {
    std::string level;
    bool dumps;
    bool warns;  // one line about an unknown level
  };
  const std::vector<Case> cases = {
      {"", true, false},       {"TRACE", true, false}, {"DEBUG", true, false},
      {"INFO", true, false},   {"WARN", false, false}, {"ERROR", false, false},
      {"FATAL", false, false}, {"LOUD", true, true},
  };
  for (const std::string format : {"TEXT", "JSON"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format + " " + c.level);
      std::vector<std::string> env = {"AWS_LAMBDA_LOG_FORMAT=" + format};
      if (!c.level.empty()) env.push_back("AWS_LAMBDA_LOG_LEVEL=" + c.level);
      // Run this way, the function's JSON lines carry the request id "local", as DumpsOf checks.
      Ran r = RunProgram({kFunction, "--event", kOneRecordJson}, env);
      EXPECT_EQ(r.status, 0);
      if (format == "TEXT") {
        // In TEXT the dump goes to stdout as is, so it must equal the golden file exactly.
        EXPECT_EQ(r.out, c.dumps ? dump : "");
      } else {
        EXPECT_EQ(DumpsOf(r.out, "local"),
                  c.dumps ? std::vector<std::string>{dump} : std::vector<std::string>{});
      }
      if (!c.warns) {
        EXPECT_EQ(r.err, "");
      } else if (format == "TEXT") {
        EXPECT_THAT(r.err, MatchesRegex(kTextLogLine + "AWS_LAMBDA_LOG_LEVEL is \"LOUD\", not "
                                                       "TRACE, DEBUG, INFO, WARN, ERROR or FATAL: "
                                                       "the level is INFO\n"));
      } else {
        // In JSON the warning is a single log line at WARN whose message quotes the bad value.
        ASSERT_EQ(SplitLines(r.err).size(), 1U) << r.err;
        std::optional<hosting::LogRecord> line = hosting::ReadLogLine(r.err);
        ASSERT_TRUE(line.has_value()) << r.err;
        EXPECT_EQ(line->level, "WARN");
        EXPECT_THAT(line->message, HasSubstr("AWS_LAMBDA_LOG_LEVEL is \"LOUD\""));
      }
    }
  }
}

// An unknown format name is not fatal: the status is 0, stdout is the plain-text dump and stderr
// holds one dated text line.
TEST(LogFormat, AnUnknownFormatIsTextWithOneLineSayingSo) {
  Ran r = RunProgram({kFunction, "--event", kOneRecordJson}, {"AWS_LAMBDA_LOG_FORMAT=YAML"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ReadGolden("one-record.dump"));
  EXPECT_THAT(r.err, MatchesRegex(kTextLogLine + "AWS_LAMBDA_LOG_FORMAT is \"YAML\", not TEXT or "
                                                 "JSON: the log is in the TEXT format\n"));
}

// A cut-off JSON payload makes the function exit 1, with one error line on stderr and nothing on
// stdout. The line appears at the INFO and FATAL settings alike, since ERROR lines are never held
// back.
TEST(LogLevel, ErrorsAreWrittenAtEveryLevel) {
  ScratchFile bad("logging-bad.json");
  bad.Write(R"({"Records":)");
  for (const std::string level : {"INFO", "FATAL"}) {
    SCOPED_TRACE(level);
    Ran text = RunProgram({kFunction, "--event", bad.path()}, {"AWS_LAMBDA_LOG_LEVEL=" + level});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    // In TEXT the error line is the bare "type: message" text, with no date in front.
    EXPECT_EQ(text.err, "SyntaxError: unexpected end of JSON input\n");

    Ran json = RunProgram({kFunction, "--event", bad.path()},
                          {"AWS_LAMBDA_LOG_FORMAT=JSON", "AWS_LAMBDA_LOG_LEVEL=" + level});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    ASSERT_EQ(SplitLines(json.err).size(), 1U) << json.err;
    // In JSON the same error gets the usual stamp, level ERROR and request id. errorType and
    // errorMessage are split from the text, and stackTrace is empty.
    EXPECT_THAT(json.err, MatchesRegex(R"(\{"timestamp":"[^"]+","level":"ERROR",)"
                                       R"("requestId":"local",)"
                                       R"("message":"SyntaxError: unexpected end of JSON input",)"
                                       R"("errorType":"SyntaxError",)"
                                       R"("errorMessage":"unexpected end of JSON input",)"
                                       R"("stackTrace":\[\]\})"
                                       "\n"));
  }
}

// A batch of `records` records of 1 KiB of JSON-like data each, as a busy
// stream hands them to the function (about 5.5 MB).
std::string LargeBatch(int records) {
  // The standard base64 alphabet, indexed by 6-bit values.
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = R"({"Records":[)";
  for (int i = 0; i < records; ++i) {
    std::string data;
    // Repeats one small JSON line per record until there are at least 1024 bytes; the text is then
    // cut to 1023.
    while (data.size() < 1024) {
      data += R"({"device":"sensor-)" + std::to_string(i % 97) + R"(","seq":)" + std::to_string(i) +
              R"(,"tags":["alpha","beta"],"ok":true})" + "\n";
    }
    data.resize(1023);  // a multiple of 3: base64 without padding
    std::string b64;
    // Each 3-byte group becomes a 24-bit value v, read as four 6-bit indices from the top. 1023
    // bytes give 341 groups and 1364 characters, and k + 2 always stays in range.
    for (std::size_t k = 0; k < data.size(); k += 3) {
      const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]) << 16 |
                                                static_cast<unsigned char>(data[k + 1]) << 8 |
                                                static_cast<unsigned char>(data[k + 2]));
      b64 += kBase64[v >> 18];
      b64 += kBase64[(v >> 12) & 63];
      b64 += kBase64[(v >> 6) & 63];
      b64 += kBase64[v & 63];
    }
    if (i > 0) out += ',';
    // The id, arrival fraction and partition key vary with i, so no two records are alike; the
    // data field holds the encoded bytes.
    out += R"({"awsRegion":"us-east-1","eventID":"shardId-000000000000:4959)" +
           std::to_string(1000000 + i) +
           R"(","eventName":"aws:kinesis:record","eventSource":"aws:kinesis",)"
           R"("kinesis":{"approximateArrivalTimestamp":1700000000.)" +
           std::to_string(100 + i % 900) + R"(,"data":")" + b64 + R"(","partitionKey":"pk-)" +
           std::to_string(i % 31) + R"(","sequenceNumber":"4959)" + std::to_string(1000000 + i) +
           R"("}})";
  }
  out += "]}";
  return out;
}

// One batch run twice: the text dump is the reference, and the JSON run put back together must
// equal it byte for byte, first through DumpsOf and then through kinesis-logs.
TEST(JsonLog, TheLargeBatchComesBackByteForByteFromItsJsonLines) {
  ScratchFile batch("logging-batch.json");
  batch.Write(LargeBatch(3000));
  Ran text = RunProgram({kFunction, "--event", batch.path()}, {});
  ASSERT_EQ(text.status, 0);
  // std::size_t{10} << 20 is 10 MiB, far more than one part holds, so the JSON run has many parts.
  ASSERT_GT(text.out.size(), std::size_t{10} << 20) << "a dump of many parts";

  Ran json = RunProgram({kFunction, "--event", batch.path()}, {"AWS_LAMBDA_LOG_FORMAT=JSON"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  const std::vector<std::string> dumps = DumpsOf(json.out, "local");
  ASSERT_EQ(dumps.size(), 1U);
  // EXPECT_TRUE keeps a failure from printing both multi-megabyte texts.
  EXPECT_TRUE(dumps[0] == text.out) << "the dump put back together differs from the text";

  // The same through kinesis-logs, from the lines as written and as an
  // export shows them (a time stamp in front of each line).
  ScratchFile lines("logging-lines.jsonl");
  lines.Write(json.out);
  // kinesis-logs reads the lines on stdin from the scratch file.
  Ran back = RunProgram({kLogs}, {}, lines.path());
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "");
  EXPECT_TRUE(back.out == text.out) << "kinesis-logs gave " << back.out.size() << " bytes";

  std::string exported;
  // Each line gets a prefix of two space-separated fields before its JSON, and kinesis-logs must
  // find the object past it.
  for (const std::string& line : SplitLines(json.out))
    exported += "2024-05-01T12:00:00.123000+00:00 2024/05/01/[$LATEST]0123456789abcdef " + line;
  lines.Write(exported);
  back = RunProgram({kLogs}, {}, lines.path());
  EXPECT_EQ(back.status, 0);
  EXPECT_TRUE(back.out == text.out);
}

// A run of JSON lines for `text`, as the function writes it for
// `request_id` at `time`.
std::vector<std::string> RunLines(
    const std::string& request_id, const std::string& text,
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now()) {
  // An empty trace id, so these lines carry no traceId field.
  hosting::JsonDumpWriter w(request_id, "", time);
  w.Write(text);
  w.Finish();
  std::vector<std::string> lines;
  // Each Line(i) is copied into a string while the writer still exists.
  for (std::size_t i = 0; i < w.Parts(); ++i)
    lines.emplace_back(w.Line(i));
  return lines;
}

// The same, stamped `seconds` after a fixed time.
std::vector<std::string> RunLinesAt(const std::string& request_id, const std::string& text,
                                    int seconds) {
  // A fixed count of epoch seconds plus `seconds`, so runs made at the same offset carry the same
  // time stamp and runs at different offsets do not.
  return RunLines(
      request_id, text,
      std::chrono::system_clock::time_point(std::chrono::seconds(1714564800 + seconds)));
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines)
    out += line;
  return out;
}

// What log delivery and a hostile writer give kinesis-logs: every line
// twice, two dumps of one request id with their parts mixed, a part that
// comes again with another text, a request id that is not UTF-8.
TEST(KinesisLogs, RepeatedLinesMixedRunsAndConflictsAreToldApart) {
  // Each text is one long line and a short one, 102,401 + 11 and 71,681 + 11 bytes. Each run
  // therefore has two parts, cut at 65,536 inside the long line.
  const std::string first = std::string(100 * 1024, 'a') + "\n" + std::string(10, 'b') + "\n";
  const std::string second = std::string(70 * 1024, 'c') + "\n" + std::string(10, 'd') + "\n";
  const std::vector<std::string> a = RunLinesAt("req-a", first, 0);
  const std::vector<std::string> retried = RunLinesAt("req-a", second, 1);
  // same_ms shares the request id and time stamp of `a` but not its text, so its parts clash with
  // a's.
  const std::vector<std::string> same_ms = RunLinesAt("req-a", second, 0);
  const std::string odd_id = "req-\xff\xfe";
  const std::vector<std::string> odd = RunLinesAt(odd_id, first, 2);
  ASSERT_EQ(a.size(), 2U);
  ASSERT_EQ(retried.size(), 2U);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // a part of it; empty: none at all
  };
  // Repeated lines are dropped, and runs under one id are told apart by time stamp. A part seen
  // again with another text is reported with status 1. In the third case the clash comes before
  // `a` is whole and nothing is written; in the fourth it comes after, so `first` is already out.
  // --request-id picks the odd id's run, whose text is also `first`.
  const std::vector<Case> cases = {
      {"every line twice", {}, a[0] + a[0] + a[1] + a[0] + a[1], 0, first, ""},
      {"two runs of one request id mixed",
       {},
       a[0] + retried[1] + a[1] + retried[0],
       0,
       first + second,
       ""},
      {"a part again with another text",
       {},
       a[0] + same_ms[0] + a[1] + same_ms[1],
       1,
       "",
       "kinesis-logs: request req-a: part 1 of 2 at 2024-05-01T12:00:00.000Z came twice with "
       "different texts"},
      {"a part again with another text after its dump",
       {},
       Joined(a) + same_ms[1],
       1,
       first,
       "part 2 of 2 at 2024-05-01T12:00:00.000Z came twice with different texts"},
      {"a request id that is not UTF-8",
       {"--request-id", odd_id},
       Joined(a) + Joined(odd),
       0,
       first,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile in("kinesis-logs-hostile.jsonl");
    in.Write(c.input);
    std::vector<std::string> argv = {kLogs};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Each case's input is fed on stdin from its scratch file.
    Ran r = RunProgram(argv, {}, in.path());
    EXPECT_EQ(r.status, c.status);
    // EXPECT_TRUE keeps a failure from printing whole dumps; only the size is shown.
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
  }
}

// Lines that each announce the longest run under a request id of their own
// cost what they hold, not what they announce: 2,000 of them fit in 64 MiB
// of address space.
TEST(KinesisLogs, MemoryFollowsTheBytesReadNotThePartsAnnounced) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory cannot live under an address-space limit";
#endif
  // The address-space limit comes from running kLogs under prlimit, so the test cannot run without
  // it.
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  std::string input;
  // Each line is part 1 of a 65,536-part run under a new request id, so nothing completes and
  // every id stays open.
  for (int i = 0; i < 2000; ++i) {
    input += R"({"timestamp":"t","level":"INFO","requestId":"r)" + std::to_string(i) +
             R"(","message":"x","part":1,"parts":65536})" + "\n";
  }
  ScratchFile in("kinesis-logs-announced.jsonl");
  in.Write(input);
  // --as=67108864 caps kLogs at 64 MiB of address space.
  Ran r = RunProgram({"/usr/bin/prlimit", "--as=67108864", "--", kLogs}, {}, in.path());
  // Status 1 with one stderr line per unfinished run: 2,000 lines, the last naming r1999.
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(SplitLines(r.err).size(), 2000U) << r.err.substr(0, 300);
  EXPECT_THAT(r.err, HasSubstr("kinesis-logs: request r1999: a dump with 1 of 65536 parts\n"));
}

TEST(KinesisLogs, PutsEachDumpBackFromItsPartsInAnyOrderAmongOtherLines) {
  const std::string first = std::string(100 * 1024, 'a') + "\n" + std::string(10, 'b') + "\n";
  const std::string second = "(int) 2\n";
  const std::string third = "(int) 3\n";
  std::vector<std::string> a = RunLines("req-a", first);
  std::vector<std::string> b = RunLines("req-b", second);
  std::vector<std::string> c = RunLines("req-c", third);
  // The 100 KiB line forces two parts for req-a, so its parts can be fed out of order.
  ASSERT_EQ(a.size(), 2U);
  // Parts out of order and interleaved with another request, Lambda's own
  // lines and the function's other log lines.
  const std::string input =
      R"({"time":"2024-05-01T12:00:00.000Z","type":"platform.start","record":{"requestId":"req-a"}})"
      "\n"
      "START RequestId: req-a Version: $LATEST\n" +
      a[1] + b[0] +
      R"({"timestamp":"2024-05-01T12:00:00.000Z","level":"ERROR","requestId":"req-a","message":"x"})"
      "\n" +
      a[0] + c[0];
  ScratchFile in("kinesis-logs-in.jsonl");
  in.Write(input);
  // Output follows the order in which dumps become whole. b is whole at its only line, a when its
  // part 1 arrives after part 2, then c, giving second + first + third. The other three lines,
  // req-a's partless ERROR line among them, add nothing.
  Ran all = RunProgram({kLogs}, {}, in.path());
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, second + first + third);
  EXPECT_EQ(all.err, "");

  // --request-id keeps only req-a's dump.
  Ran one = RunProgram({kLogs, "--request-id", "req-a"}, {}, in.path());
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, first);

  // A dump whose parts do not all come: named, and the status says so.
  in.Write(a[1] + b[0]);
  // With part 1 of req-a missing, b is still written, and the open run is named on stderr with
  // status 1.
  Ran cut = RunProgram({kLogs}, {}, in.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, second);
  EXPECT_EQ(cut.err, "kinesis-logs: request req-a: a dump with 1 of 2 parts\n");

  // An unknown option gives status 2.
  EXPECT_EQ(RunProgram({kLogs, "--bogus"}, {}).status, 2);
}

// The lines of a run for `text` written as it was made ("parts" on its
// last object only), for `request_id`.
std::vector<std::string> StreamedRunLines(const std::string& request_id, const std::string& text) {
  ScratchFile f("kinesis-logs-streamed.jsonl");
  // A descriptor for the writer's file output; O_TRUNC starts the scratch file empty.
  const int fd = ::open(f.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  hosting::JsonDumpWriter w(
      request_id, "", std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)));
  // after = 1 streams from the first object, so every object but the last has "parts" 0.
  w.StreamTo(fd, 1);
  w.Write(text);
  w.WriteTo(fd);
  ::close(fd);
  return SplitLines(testsupport::ReadFile(f.path()));
}

// A run written as it was made reads back in any order, its objects before
// the last one joining it once it comes.
TEST(KinesisLogs, PutsBackARunWhoseLengthOnlyItsLastObjectTells) {
  // 102,401 + 71,681 + 11 bytes. The a-line is cut at 65,536, leaving 36,865; the b-line is cut at
  // 65,536, leaving 6,145, which joins the 11-byte line. That makes four parts.
  const std::string first = std::string(100 * 1024, 'a') + "\n" + std::string(70 * 1024, 'b') +
                            "\n" + std::string(10, 'c') + "\n";
  const std::string second = "(int) 2\n";
  const std::vector<std::string> a = StreamedRunLines("req-a", first);
  const std::vector<std::string> b = RunLines("req-b", second);
  ASSERT_EQ(a.size(), 4U);
  // Streaming puts 0 in "parts" on the first object and the count, 4, on the last.
  ASSERT_EQ(hosting::ReadLogLine(a[0])->parts, 0);
  ASSERT_EQ(hosting::ReadLogLine(a[3])->parts, 4);
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // Earlier parts wait until the last one arrives with the count, and then the run is written
  // once. Fed last first, b is whole before a's remaining parts, so second comes before first.
  // Without its last, three parts are reported as lacking it. Without part 2, "3 of 4" is reported
  // and nothing is written.
  const std::vector<Case> cases = {
      {"in order", Joined(a), 0, first, ""},
      {"the last first", a[3] + a[1] + b[0] + a[0] + a[2], 0, second + first, ""},
      {"every line twice", a[0] + a[0] + a[1] + a[3] + a[2] + a[1] + a[3], 0, first, ""},
      {"without its last", a[0] + a[1] + a[2] + b[0], 1, second,
       "kinesis-logs: request req-a: a dump with 3 parts but not its last\n"},
      {"without one before its last", a[0] + a[2] + a[3], 1, "",
       "kinesis-logs: request req-a: a dump with 3 of 4 parts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile in("kinesis-logs-streamed-in.jsonl");
    in.Write(c.input);
    Ran r = RunProgram({kLogs}, {}, in.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
    // Here stderr must match exactly, not just contain the text.
    EXPECT_EQ(r.err, c.err);
  }
}

// kinesis-invoke passes --log-format and --log-level to the function in both modes. Its own
// "result: null" line ends stdout, and everything before it must be one JSON run for req-9.
TEST(KinesisInvoke, PassesTheLogFormatAndLevelOnInBothModes) {
  const std::string dump = ReadGolden("one-record.dump");
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--runtime-api"}}) {
    // The empty mode list is the default, labelled rpc; --runtime-api is the other mode.
    SCOPED_TRACE(mode.empty() ? "rpc" : "runtime api");
    std::vector<std::string> argv = {kInvoke,      "--event",      kOneRecordJson,
                                     "--function", kFunction,      "--request-id",
                                     "req-9",      "--log-format", "json"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    Ran json = RunProgram(argv, {});
    EXPECT_EQ(json.status, 0);
    const std::string result = "result: null\n";
    ASSERT_GE(json.out.size(), result.size());
    ASSERT_EQ(json.out.substr(json.out.size() - result.size()), result);
    EXPECT_EQ(DumpsOf(json.out.substr(0, json.out.size() - result.size()), "req-9"),
              std::vector<std::string>{dump});

    // Adding --log-level WARN holds the dump back and leaves only the result line.
    argv.insert(argv.end(), {"--log-level", "WARN"});
    Ran quiet = RunProgram(argv, {});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, result);
  }
  // An unknown --log-format value is refused with status 2.
  EXPECT_EQ(RunProgram({kInvoke, "--event", kOneRecordJson, "--log-format", "xml"}, {}).status, 2);
}

// Values that an HTTP header cannot carry are refused before anything
// starts, naming the option, in both modes alike; a client context spread
// over several lines is valid JSON, and is sent compacted.
TEST(KinesisInvoke, RefusesHeaderUnsafeValuesAndCompactsAMultiLineClientContext) {
  const std::string dump = ReadGolden("one-record.dump");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string refused_option;  // empty: the invocation goes through
  };
  // A CR, LF or 0x01 byte in --request-id or --trace-id, or a line feed inside a client-context
  // string, gives status 2, empty stdout and a message naming the option. A context whose line
  // feeds lie only between JSON tokens goes through, and the output is the dump plus the result
  // line.
  const std::vector<Case> cases = {
      {"a request id with CR LF", {"--request-id", "req\r\nX-Injected: 1"}, "--request-id"},
      {"a request id with a line feed", {"--request-id", "req\nmore"}, "--request-id"},
      {"a request id with a control byte", {"--request-id", "req\x01"}, "--request-id"},
      {"a trace id with a line feed", {"--trace-id", "Root=1-abc\nX: 1"}, "--trace-id"},
      {"a line feed inside a client context's string",
       {"--client-context", "{\"custom\":{\"a\":\"b\nc\"}}"},
       "--client-context"},
      {"a client context over several lines",
       {"--client-context", "{\n  \"custom\": {\"a\": \"b c\"},\r\n\t\"env\": {}\n}\n"},
       ""},
  };
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--runtime-api"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.empty() ? "rpc: " : "runtime api: ") + c.name);
      std::vector<std::string> argv = {kInvoke, "--event", kOneRecordJson, "--function", kFunction};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      Ran r = RunProgram(argv, {});
      // An empty refused_option means the invocation must succeed.
      if (c.refused_option.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dump + "result: null\n");
      } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("kinesis-invoke: " + c.refused_option +
                                     " holds a control "
                                     "byte"));
      }
    }
  }
}

}  // namespace
}  // namespace hostingtest
