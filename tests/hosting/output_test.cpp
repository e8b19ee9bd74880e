// The output the hosting layer hands to each invocation: the text as it is,
// or a run of JSON objects with the invocation's ids, held back by the log
// level; log lines as they are in every format.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosting/context.h"
#include "hosting/hosting.h"
#include "hosting/log.h"
#include "testsupport/capture.h"

namespace hosting {
namespace {

// The pieces a dump's text is written in: a line cut across two writes, a
// character that JSON escapes, and a last line without its line feed.
const std::vector<std::string> kPieces = {"(kinesis.EventBatch) {\n Rec", "ords: \"x\"\n", "}"};
const std::string kText = "(kinesis.EventBatch) {\n Records: \"x\"\n}";

LogSettings SettingsOf(LogFormat format, LogLevel level) {
  LogSettings s;
  s.format = format;
  s.level = level;
  return s;
}

// What WriteDump of the output for `settings` writes for kPieces, and
// whether it asked for the text.
struct Written {
  std::string out;
  bool filled = false;
};
Written WriteDumpOf(const LogSettings& settings) {
  Written w;
  const std::shared_ptr<const OutputSink> output = OutputFor(settings, "req-9", "Root=1-abc");
  w.out = testsupport::CaptureStdout([&] {
    output->WriteDump([&](strfmt::Writer& out) {
      w.filled = true;
      for (const std::string& piece : kPieces)
        out.Write(piece);
    });
  });
  return w;
}

TEST(OutputFor, TextFormatWritesTheDumpAsItIs) {
  const LogLevel levels[] = {LogLevel::kTrace, LogLevel::kDebug, LogLevel::kInfo};
  for (LogLevel level : levels) {
    SCOPED_TRACE(LevelName(level));
    const LogSettings settings = SettingsOf(LogFormat::kText, level);
    EXPECT_TRUE(OutputFor(settings, "r", "")->DumpsWanted());
    const Written w = WriteDumpOf(settings);
    EXPECT_TRUE(w.filled);
    EXPECT_EQ(w.out, kText);
  }
}

TEST(OutputFor, JsonFormatWritesTheDumpAsARunWithTheInvocationsIds) {
  const Written w = WriteDumpOf(SettingsOf(LogFormat::kJson, LogLevel::kInfo));
  ASSERT_TRUE(w.filled);
  ASSERT_FALSE(w.out.empty());
  ASSERT_EQ(w.out.back(), '\n');
  const std::optional<LogRecord> record = ReadLogLine(w.out);
  ASSERT_TRUE(record.has_value()) << w.out;
  EXPECT_EQ(record->level, "INFO");
  EXPECT_EQ(record->requestId, "req-9");
  EXPECT_EQ(record->traceId, "Root=1-abc");
  EXPECT_EQ(record->message, kText);
  EXPECT_EQ(record->part, 1);
  EXPECT_EQ(record->parts, 1);
}

TEST(OutputFor, LevelsAboveInfoHoldBackTheDumpWithoutMakingIt) {
  const LogFormat formats[] = {LogFormat::kText, LogFormat::kJson};
  const LogLevel levels[] = {LogLevel::kWarn, LogLevel::kError, LogLevel::kFatal};
  for (LogFormat format : formats) {
    for (LogLevel level : levels) {
      SCOPED_TRACE(std::string(format == LogFormat::kJson ? "JSON " : "TEXT ") +
                   std::string(LevelName(level)));
      const LogSettings settings = SettingsOf(format, level);
      EXPECT_FALSE(OutputFor(settings, "r", "")->DumpsWanted());
      const Written w = WriteDumpOf(settings);
      EXPECT_FALSE(w.filled);
      EXPECT_EQ(w.out, "");
    }
  }
}

TEST(OutputFor, LinesAreWrittenAsTheyAreInEveryFormat) {
  const std::string lines =
      "{\"timestamp\":\"2024-05-01T12:00:00.123Z\",\"level\":\"INFO\",\"size\":1}\n"
      "{\"timestamp\":\"2024-05-01T12:00:00.123Z\",\"level\":\"INFO\",\"size\":2}\n";
  const LogFormat formats[] = {LogFormat::kText, LogFormat::kJson};
  for (LogFormat format : formats) {
    SCOPED_TRACE(format == LogFormat::kJson ? "JSON" : "TEXT");
    const std::shared_ptr<const OutputSink> output =
        OutputFor(SettingsOf(format, LogLevel::kInfo), "req-9", "Root=1-abc");
    EXPECT_EQ(testsupport::CaptureStdout([&] { output->WriteLines(lines); }), lines);
  }
}

TEST(OutputFor, AFaultWhileMakingADumpIsPassedOnAndTheNextBlockIsStillWritten) {
  const LogFormat formats[] = {LogFormat::kText, LogFormat::kJson};
  for (LogFormat format : formats) {
    SCOPED_TRACE(format == LogFormat::kJson ? "JSON" : "TEXT");
    const std::shared_ptr<const OutputSink> output =
        OutputFor(SettingsOf(format, LogLevel::kInfo), "req-9", "");
    bool passed_on = false;
    const std::string out = testsupport::CaptureStdout([&] {
      try {
        output->WriteDump([](strfmt::Writer& w) {
          w.Write("begun\n");
          throw std::runtime_error("in the middle");
        });
      } catch (const std::runtime_error&) {
        passed_on = true;
      }
      // The lock over the blocks was let go: this block is not held up.
      output->WriteDump([](strfmt::Writer& w) { w.Write("next\n"); });
    });
    EXPECT_TRUE(passed_on);
    ASSERT_FALSE(out.empty());
    const std::size_t last = out.rfind('\n', out.size() - 2);
    const std::string last_line = out.substr(last == std::string::npos ? 0 : last + 1);
    if (format == LogFormat::kText) {
      EXPECT_EQ(last_line, "next\n");
    } else {
      const std::optional<LogRecord> record = ReadLogLine(last_line);
      ASSERT_TRUE(record.has_value()) << out;
      EXPECT_EQ(record->message, "next\n");
    }
  }
}

TEST(InvocationContext, WithoutAnOutputWantsNoDumpAndWritesNothing) {
  const InvocationContext ctx(InvocationContext::Clock::now(), InvocationInfo{}, "");
  EXPECT_FALSE(ctx.Output().DumpsWanted());
  bool filled = false;
  const std::string out = testsupport::CaptureStdout([&] {
    ctx.Output().WriteDump([&](strfmt::Writer& w) {
      filled = true;
      w.Write("x");
    });
    ctx.Output().WriteLines("y\n");
  });
  EXPECT_FALSE(filled);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace hosting
