// The log library in process: settings, time stamps, JSON texts, single log
// lines, and the cutting of dumps into runs of JSON objects.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/log.h"
#include "textbase/json_string.h"

namespace hosting {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;
using ::testing::MatchesRegex;

// Sizes in the cases below are given in KiB, so 64 * kKiB is the 65,536-byte mark that the
// expected part sizes turn on.
constexpr std::size_t kKiB = 1024;

// Each case gives the two raw variable values and what ReadLogSettings must settle on, with null
// meaning unset. Matching ignores case but not spaces, so "JSON " and "WARNING" are both refused.
// Both fall back to TEXT and INFO with one problem each, two in all.
TEST(LogSettings, ReadsFormatAndLevelAndFallsBackToTheDefaultsWithAProblem) {
  struct Case {
    const char* format;
    const char* level;
    LogFormat want_format;
    LogLevel want_level;
    // How many problem texts the settings must carry; zero when both values are read or unset.
    std::size_t problems;
  };
  const Case cases[] = {
      {nullptr, nullptr, LogFormat::kText, LogLevel::kInfo, 0},
      {"", "", LogFormat::kText, LogLevel::kInfo, 0},
      {"TEXT", "TRACE", LogFormat::kText, LogLevel::kTrace, 0},
      {"Text", "debug", LogFormat::kText, LogLevel::kDebug, 0},
      {"JSON", "INFO", LogFormat::kJson, LogLevel::kInfo, 0},
      {"json", "Warn", LogFormat::kJson, LogLevel::kWarn, 0},
      {"JSON", "ERROR", LogFormat::kJson, LogLevel::kError, 0},
      {"JSON", "FATAL", LogFormat::kJson, LogLevel::kFatal, 0},
      {"XML", nullptr, LogFormat::kText, LogLevel::kInfo, 1},
      {"JSON ", "WARNING", LogFormat::kText, LogLevel::kInfo, 2},
      {"JSON", "\"bad\"\n", LogFormat::kJson, LogLevel::kInfo, 1},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output; a null value is shown as "<unset>" because a null
    // char pointer cannot be appended to a string.
    SCOPED_TRACE(std::string(c.format != nullptr ? c.format : "<unset>") + " / " +
                 (c.level != nullptr ? c.level : "<unset>"));
    LogSettings s = ReadLogSettings(c.format, c.level);
    EXPECT_EQ(s.format, c.want_format);
    EXPECT_EQ(s.level, c.want_level);
    EXPECT_EQ(s.problems.size(), c.problems);
    for (const std::string& p : s.problems) {
      // Each problem names the variable, quotes its value and says what was wanted and what is
      // used. The last case's value holds a line feed, which must come out escaped.
      EXPECT_THAT(p, MatchesRegex("AWS_LAMBDA_LOG_(FORMAT|LEVEL) is \".*\", not .*: .*"));
      EXPECT_EQ(p.find('\n'), std::string::npos) << "a value cannot break the line";
    }
  }
}

// The level filter the dump relies on: a setting above INFO stops INFO lines, yet WARN, ERROR and
// FATAL lines are written under every setting, FATAL included.
TEST(LogSettings, OnlyDumpsAreHeldBackAtWarnAndAbove) {
  const LogLevel all[] = {LogLevel::kTrace, LogLevel::kDebug, LogLevel::kInfo,
                          LogLevel::kWarn,  LogLevel::kError, LogLevel::kFatal};
  for (LogLevel setting : all) {
    SCOPED_TRACE(std::string(LevelName(setting)));
    // LevelName and ParseLogLevel must round-trip for each of the six levels.
    EXPECT_EQ(ParseLogLevel(LevelName(setting)), setting);
    LogSettings s;
    s.level = setting;
    // An ordered comparison of the enum: true for the TRACE, DEBUG and INFO settings, false for
    // WARN and above.
    EXPECT_EQ(s.Writes(LogLevel::kInfo), setting <= LogLevel::kInfo);
    EXPECT_TRUE(s.Writes(LogLevel::kWarn));
    EXPECT_TRUE(s.Writes(LogLevel::kError));
    EXPECT_TRUE(s.Writes(LogLevel::kFatal));
  }
}

// Milliseconds since the epoch are printed in UTC with exactly three fraction digits, zero-padded,
// so 7 ms shows as .007.
TEST(LogTimestamp, IsUtcWithMilliseconds) {
  struct Case {
    std::int64_t ms;
    std::string want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1714564800123, "2024-05-01T12:00:00.123Z"},
      {1714564800007, "2024-05-01T12:00:00.007Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  // The -1 case checks flooring: one millisecond before the epoch falls in the previous second at
  // .999.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(LogTimestamp(system_clock::time_point(milliseconds(c.ms))), c.want);
  }
}

// Every case must round-trip: DecodeJsonText of the written text gives back the original bytes,
// even bytes that are not UTF-8.
TEST(JsonText, EscapesWhatJsonNeedsAndKeepsEveryByte) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text, DEL \x7f", "\"plain text, DEL \x7f\""},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Not UTF-8: a lone continuation byte, an over-long form, a surrogate,
      // a byte that starts nothing, a sequence cut short at the end.
      {"a\x80z", R"("a\udc80z")"},
      {"\xC0\xAF", R"("\udcc0\udcaf")"},
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},
      {"\xFF", R"("\udcff")"},
      {"\xE2\x82", R"("\udce2\udc82")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    // AppendJsonText appends, and `out` starts empty here, so `out` is exactly the quoted text.
    AppendJsonText(out, c.text);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(DecodeJsonText(out), c.text);
  }
}

TEST(JsonText, DecodesEscapesAndRefusesWhatIsNotOneString) {
  // Decoding accepts \/ and joins a surrogate pair into one four-byte UTF-8 character.
  EXPECT_EQ(DecodeJsonText(R"("a\/b\u00e9\ud83d\ude00")"), "a/b\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeJsonText(R"("\ud800x\udc00")"), "\xEF\xBF\xBDx\xEF\xBF\xBD")
      << "other lone surrogates are U+FFFD";
  for (const char* bad : {"", "\"", "x", "\"abc", "\"a\"b", "\"\\q\"", "\"\\u12\"", "\"a\nb\""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeJsonText(bad), std::nullopt);
  }
}

// Field order is fixed: timestamp and level first, then requestId and traceId only when non-empty,
// then the added fields in call order. Finish closes the object and appends the line feed.
TEST(JsonLogLine, HasTheStampAndLevelFirstAndLeavesOutEmptyIds) {
  const auto t = system_clock::time_point(milliseconds(1714564800123));
  EXPECT_EQ(JsonLogLine(LogLevel::kError, t).Text("message", "x").Finish(),
            R"({"timestamp":"2024-05-01T12:00:00.123Z","level":"ERROR","message":"x"})"
            "\n");
  // Texts writes a JSON array of strings, each escaped as Text escapes it. An empty list still
  // writes [] rather than dropping the field.
  EXPECT_EQ(JsonLogLine(LogLevel::kFatal, t, "req-1", "Root=1-a")
                .Text("message", "boom")
                .Texts("stackTrace", {"a.cpp:1 f", "b.cpp:2 \"g\""})
                .Texts("empty", {})
                .Finish(),
            R"({"timestamp":"2024-05-01T12:00:00.123Z","level":"FATAL","requestId":"req-1",)"
            R"("traceId":"Root=1-a","message":"boom","stackTrace":["a.cpp:1 f","b.cpp:2 \"g\""],)"
            R"("empty":[]})"
            "\n");
}

TEST(ReadLogLine, ReadsTheKnownFieldsAndRefusesWhatIsNotAnObject) {
  std::optional<LogRecord> r =
      ReadLogLine(R"({"timestamp":"t","level":"INFO","other":[1,{"x":null}],"requestId":"r",)"
                  R"("message":"a\udcffb","part":2,"parts":3})"
                  "\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->level, "INFO");
  EXPECT_EQ(r->requestId, "r");
  EXPECT_EQ(r->traceId, "");
  EXPECT_EQ(r->message,
            "a\xFF"
            "b");
  EXPECT_EQ(r->part, 2);
  EXPECT_EQ(r->parts, 3);
  // Refused: empty input, a plain-text line, a JSON value that is not an object, a part that is
  // not a number, and an object never closed.
  for (const char* bad : {"", "START RequestId: x", "[1]", "{\"part\":\"one\"}", "{\"a\":1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ReadLogLine(bad), std::nullopt);
  }
}

// What a run of objects says, read back line by line.
struct ReadRun {
  std::vector<std::string> texts;  // the message of each part
  std::string whole;               // the messages put together
};

// Checks every line of the run that `w` made for `text` and reads it back.
ReadRun CheckRun(const JsonDumpWriter& w) {
  ReadRun run;
  // Parts() is read once, and each part is checked in isolation before the cut rule below looks
  // across neighbours.
  const std::size_t parts = w.Parts();
  for (std::size_t i = 0; i < parts; ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    const std::string_view line = w.Line(i);
    // Each line must fit kMaxLogLine and hold one line feed, at its end; find returning size() - 1
    // rules out both an inner line feed and a missing one.
    EXPECT_LE(line.size(), kMaxLogLine);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by its line feed";
    std::optional<LogRecord> r = ReadLogLine(line);
    if (!r) {
      ADD_FAILURE() << "not a log line: " << line.substr(0, 200);
      continue;
    }
    // These values match the ones RunOf passes to the writer, so a line carrying other ids or
    // another time fails here.
    EXPECT_EQ(r->level, "INFO");
    EXPECT_EQ(r->requestId, "req-7");
    EXPECT_EQ(r->traceId, "Root=1-5759e988");
    EXPECT_EQ(r->timestamp, "2024-05-01T12:00:00.123Z");
    // Parts are numbered from 1, and every part carries the run's total.
    EXPECT_EQ(r->part, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r->parts, static_cast<std::int64_t>(parts));
    EXPECT_LE(r->message.size(), kMaxPartText);
    // Escaped exactly as the one JSON string writer escapes the text.
    std::string want;
    textbase::AppendJsonString(want, r->message, textbase::InvalidUtf8::kEscapeByte);
    // The escaped message is cut out of the raw line between "\"message\":", which is 10 bytes,
    // and the last ",\"part\":". This relies on the message being written just before the part
    // field.
    const std::size_t from = line.find("\"message\":") + 10;
    const std::size_t to = line.rfind(",\"part\":");
    EXPECT_EQ(line.substr(from, to - from), want);
    run.whole += r->message;
    run.texts.push_back(std::move(r->message));
  }
  // Cuts fall between lines, except inside a line that fills a part alone.
  for (std::size_t i = 0; i + 1 < run.texts.size(); ++i) {
    const std::string& t = run.texts[i];
    // A part that does not end in a line feed was cut inside a line. That is allowed only when the
    // part holds no line feed at all, so one long line filled it alone. The last part is left out
    // because it may end without a line feed.
    if (!t.empty() && t.back() != '\n') {
      EXPECT_EQ(t.find('\n'), std::string::npos) << "part " << i + 1 << " cut a line short";
    }
  }
  return run;
}

// The run of `text` written in pieces of `piece` bytes (0: at once).
ReadRun RunOf(const std::string& text, std::size_t piece, std::size_t* parts = nullptr) {
  // The ids and time here are the ones CheckRun expects.
  JsonDumpWriter w("req-7", "Root=1-5759e988",
                   system_clock::time_point(milliseconds(1714564800123)));
  // Piece 0 writes the text in one call. Other sizes split it so that lines, multi-byte characters
  // and escapes straddle Write calls, and the run must come out the same.
  if (piece == 0) {
    w.Write(text);
  } else {
    for (std::size_t at = 0; at < text.size(); at += piece)
      w.Write(std::string_view(text).substr(at, piece));
  }
  w.Finish();
  // Parts() is read after Finish, so it counts the last part too.
  if (parts != nullptr) *parts = w.Parts();
  return CheckRun(w);
}

std::string Repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// A line of `n` bytes, its line feed included.
std::string LineOf(std::size_t n, char c = 'x') {
  // n counts the line feed, so LineOf(64 * kKiB) is 65,535 'x' bytes plus '\n'; n must be at least
  // 1.
  return std::string(n - 1, c) + "\n";
}

TEST(JsonDumpWriter, CutsTheDumpBetweenLinesAndPutsItBackByteForByte) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> sizes;  // of the parts' texts; empty: not checked
  };
  std::string many_lines;
  // Lines of varying length are added until 300 KiB, cut into many parts, so the cuts must fall
  // between lines.
  for (int i = 0; many_lines.size() < 300 * kKiB; ++i)
    many_lines +=
        "  line " + std::to_string(i) + ": (string) \"" + std::string(i % 90, 'v') + "\"\n";
  // A multi-byte character across the 64 KiB mark: 'a', then 2-byte and
  // 4-byte characters, so the mark falls inside one of them.
  const std::string two_byte = "a" + Repeat("\xC3\xA9", 40000) + "\n";
  const std::string four_byte = "ab" + Repeat("\xF0\x9F\x98\x80", 20000);
  std::string every_byte;
  // 300 rounds of all 256 byte values, mixing plain text, controls and bytes that are not UTF-8.
  for (int i = 0; i < 256 * 300; ++i)
    every_byte += static_cast<char>(i % 256);
  // Escapes at every place of the last bytes of a piece, and a character
  // of two bytes now and then among them.
  std::string escapes_at_the_end;
  for (int i = 0; escapes_at_the_end.size() < 100 * kKiB; ++i)
    escapes_at_the_end += std::string(static_cast<std::size_t>(i % 41), 'q') +
                          (i % 7 == 0 ? "\xC3\xA9" : "") + "\"x\\\n";
  // A 65,537-byte line is cut at 65,536, leaving its line feed as a 1-byte part. "short\n" stays
  // alone at 6 bytes because adding the 100 KiB line would pass the mark; that line then splits
  // into 65,536 and 36,864. In the 2-byte case characters start at odd offsets, so the one at
  // 65,535 would end past the mark and the cut comes before it.
  const std::vector<Case> cases = {
      {"a dump of 0 bytes", "", {}},
      {"one short line", "(int) 5\n", {8}},
      {"no final line feed", "(int) 5", {7}},
      {"a line of exactly 64 KiB", LineOf(64 * kKiB), {64 * kKiB}},
      {"a line one byte over 64 KiB", LineOf(64 * kKiB + 1), {64 * kKiB, 1}},
      {"64 KiB of lines, then one more", Repeat(LineOf(16 * kKiB), 4) + "y\n", {64 * kKiB, 2}},
      {"lines that do not fill a part together",
       LineOf(40 * kKiB) + LineOf(30 * kKiB),
       {40 * kKiB, 30 * kKiB}},
      {"a long line after a short one", "short\n" + LineOf(100 * kKiB), {6, 64 * kKiB, 36 * kKiB}},
      {"many short lines", many_lines, {}},
      {"a 1 MiB single line", std::string(1024 * kKiB, 'z'),
       std::vector<std::size_t>(16, 64 * kKiB)},
      {"2-byte characters across the mark",
       two_byte,
       {64 * kKiB - 1, two_byte.size() - (64 * kKiB - 1)}},
      {"4-byte characters across the mark",
       four_byte,
       {64 * kKiB - 2, four_byte.size() - (64 * kKiB - 2)}},
      {"quotes and backslashes", Repeat("\"\\", 48 * kKiB), {64 * kKiB, 32 * kKiB}},
      // A backslash and an "n" escape to "\\n": no line feed to cut after.
      {"a backslash before an n",
       Repeat("\\n", 20000) + "\n" + Repeat("\\n", 15000) + "\n",
       {40001, 30001}},
      {"lines that end in a backslash",
       Repeat(std::string(39998, 'x') + "\\\n", 2),
       {40000, 40000}},
      // Six bytes each once escaped: the line limit cuts before 64 KiB.
      {"control characters", std::string(100 * kKiB, '\x01'), {}},
      {"bytes that are not UTF-8", std::string(100 * kKiB, '\xFF'), {}},
      {"every byte value", every_byte, {}},
      {"escapes near the end of every piece", escapes_at_the_end, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1, 3, 7 and 45 bytes put every Write boundary at many offsets inside escapes and
    // characters; 64 KiB matches the part size.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7},
                              std::size_t{45}, 64 * kKiB}) {
      SCOPED_TRACE("written in pieces of " + std::to_string(piece));
      if (piece == 1 && c.text.size() > 200 * kKiB) continue;  // slow, and no different
      std::size_t parts = 0;
      ReadRun run = RunOf(c.text, piece, &parts);
      // In every case the parts joined must equal the input byte for byte, whether or not sizes
      // are given.
      EXPECT_EQ(run.whole, c.text);
      if (!c.sizes.empty()) {
        std::vector<std::size_t> sizes;
        for (const std::string& t : run.texts)
          sizes.push_back(t.size());
        EXPECT_EQ(sizes, c.sizes);
      }
      if (c.text.empty()) {
        // An empty dump writes no object at all.
        EXPECT_EQ(parts, 0U);
      }
    }
  }
}

TEST(JsonDumpWriter, TextThatNeedsManyEscapesStillFillsLinesToTheLimit) {
  std::size_t parts = 0;
  // 100 KiB of 0x01 bytes escape to six bytes each and need three parts.
  ReadRun run = RunOf(std::string(100 * kKiB, '\x01'), 0, &parts);
  ASSERT_EQ(parts, 3U);
  // Each character takes six bytes: a part holds as many as fit in a line.
  EXPECT_GT(run.texts[0].size() * 6, kMaxLogLine - 256);
  EXPECT_LT(run.texts[0].size(), kMaxPartText);
}

// The lines written to a file by a run of `text` streamed past `after`
// bytes held, and the run of the same text made whole.
struct Streamed {
  // Lines as read back from the file, each keeping its line feed.
  std::vector<std::string> lines;
  // The lines of the same text from a writer that never streams and ends with Finish.
  std::vector<std::string> whole;
  std::size_t held = 0;  // Parts() after WriteTo
};

Streamed StreamOf(const std::string& text, std::size_t after) {
  // StreamTo is called before any Write, so objects can go to the file once more than `after`
  // bytes are held. WriteTo then writes what is left.
  const system_clock::time_point time(milliseconds(1714564800123));
  Streamed out;
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return out;
  }
  {
    JsonDumpWriter w("req-7", "Root=1-5759e988", time);
    w.StreamTo(fileno(f), after);
    // 50,000-byte pieces, so streaming also has to work when objects straddle Write calls.
    for (std::size_t at = 0; at < text.size(); at += 50000)
      w.Write(std::string_view(text).substr(at, 50000));
    w.WriteTo(fileno(f));
    // Read after WriteTo, this counts only what the writer still holds, which the test compares
    // with the run's full length.
    out.held = w.Parts();
  }
  // Rewound so that fread starts at the first byte written.
  std::rewind(f);
  std::string all;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    all.append(buf, n);
  std::fclose(f);
  // Splits the file into lines that keep their line feeds, the same form Line(i) returns.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    out.lines.push_back(all.substr(at, end - at + 1));
    at = end + 1;
  }
  // The reference run: the same text in a single Write, ended with Finish.
  JsonDumpWriter w("req-7", "Root=1-5759e988", time);
  w.Write(text);
  w.Finish();
  for (std::size_t i = 0; i < w.Parts(); ++i)
    out.whole.emplace_back(w.Line(i));
  return out;
}

// A long run is written as it is made, its objects cut as in a run made
// whole, "parts" on the last one only; a run within the bound is written
// exactly as one made whole.
TEST(JsonDumpWriter, ALongRunIsWrittenAsItIsMadeWithItsLengthOnItsLastObject) {
  std::string lines;
  for (int i = 0; lines.size() < 2 * 1024 * kKiB; ++i)
    lines += "  line " + std::to_string(i) + ": (string) \"" + std::string(i % 90, 'v') + "\"\n";
  struct Case {
    std::string name;
    std::string text;
    std::size_t after;
    bool streamed;
  };
  const std::vector<Case> cases = {
      {"a short dump", "(int) 5\n", 256 * kKiB, false},
      {"a dump within the bound", lines.substr(0, 200 * kKiB), 256 * kKiB, false},
      {"a dump past the bound", lines, 256 * kKiB, true},
      {"one object's worth of bound", lines, 1, true},
      {"a single long line", std::string(1024 * kKiB, 'z'), 128 * kKiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed s = StreamOf(c.text, c.after);
    if (!c.streamed) {
      // Within the bound nothing goes out early, so the file must hold exactly the reference
      // lines, with "parts" on each.
      EXPECT_EQ(s.lines, s.whole);
      continue;
    }
    ASSERT_EQ(s.lines.size(), s.whole.size());
    // The streaming writer's Parts() after WriteTo is below the run's length, so objects written
    // early are no longer counted there.
    EXPECT_LT(s.held, s.whole.size());
    std::string back;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i + 1));
      const std::optional<LogRecord> r = ReadLogLine(s.lines[i]);
      const std::optional<LogRecord> w = ReadLogLine(s.whole[i]);
      ASSERT_TRUE(r.has_value() && w.has_value()) << s.lines[i].substr(0, 200);
      EXPECT_LE(s.lines[i].size(), kMaxLogLine);
      EXPECT_EQ(r->part, static_cast<std::int64_t>(i + 1));
      const bool last = i + 1 == s.lines.size();
      EXPECT_EQ(r->parts, last ? static_cast<std::int64_t>(s.lines.size()) : 0);
      EXPECT_EQ(r->message, w->message);
      EXPECT_EQ(r->requestId, "req-7");
      EXPECT_EQ(r->timestamp, "2024-05-01T12:00:00.123Z");
      back += r->message;
    }
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print a megabyte of text.
    EXPECT_TRUE(back == c.text);
  }
}

TEST(JsonDumpWriter, WritesNothingAfterFinish) {
  // Two-argument construction with an empty trace id; the last check shows that an empty id leaves
  // no traceId field.
  JsonDumpWriter w("r", "");
  w.Write("one\n");
  w.Finish();
  // Write and Finish after the first Finish change nothing: the run stays one part holding only
  // "one\n".
  w.Write("two\n");
  w.Finish();
  ASSERT_EQ(w.Parts(), 1U);
  std::optional<LogRecord> r = ReadLogLine(w.Line(0));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->message, "one\n");
  EXPECT_EQ(std::string(w.Line(0)).find("traceId"), std::string::npos);
}

}  // namespace
}  // namespace hosting
