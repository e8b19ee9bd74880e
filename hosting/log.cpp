// The standard logger: dated lines on standard error, or JSON objects in the
// JSON log format; and the reports of errors and faults.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "hosting/hosting.h"
#include "strfmt/writer.h"

namespace hosting {

namespace {

// The message of a JSON object: without the one line feed that ends a line.
std::string_view WithoutLineFeed(std::string_view message) {
  // Only one line feed is removed, so "a\n\n" keeps "a\n"; an empty message stays empty.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return message;
}

// One text per frame; an ordinary error, whose StackTrace is absent, gives an empty list.
std::vector<std::string> FrameTexts(const ReplyError& err) {
  std::vector<std::string> frames;
  if (err.StackTrace) {
    frames.reserve(err.StackTrace->size());
    for (const ErrorFrame& f : *err.StackTrace)
      frames.push_back(internal::FrameText(f));
  }
  return frames;
}

// The JSON line of a report: the message and the report's fields.
std::string ReportLine(LogLevel level, std::string_view message, const ReplyError& err,
                       std::string_view request_id, std::string_view trace_id) {
  // The report's time is the moment the line is made, not the moment of the failure.
  return JsonLogLine(level, std::chrono::system_clock::now(), request_id, trace_id)
      .Text("message", WithoutLineFeed(message))
      .Text("errorType", err.Type)
      .Text("errorMessage", err.Message)
      .Texts("stackTrace", FrameTexts(err))
      .Finish();
}

}  // namespace

namespace internal {

std::string FrameText(const ErrorFrame& frame) {
  // For example, {"main.cpp", 12, "run"} gives "main.cpp:12 run".
  return frame.Path + ":" + std::to_string(frame.Line) + " " + frame.Label;
}

}  // namespace internal

void StartLogging() {
  for (const std::string& problem : ProcessLogSettings().problems)
    LogLine(LogLevel::kWarn, problem);
}

void LogLine(LogLevel level, std::string_view message, std::string_view request_id) {
  if (ProcessLogSettings().Json()) {
    WriteLogOutput(STDERR_FILENO, JsonLogLine(level, std::chrono::system_clock::now(), request_id)
                                      .Text("message", WithoutLineFeed(message))
                                      .Finish());
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Local time, through the reentrant localtime_r, since lines may be logged from several threads;
  // if strftime fails, n is 0 and the line has no stamp.
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += message;
  // Exactly one line feed ends each line, whether or not the message brought its own.
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)strfmt::WriteAll(STDERR_FILENO, line);
}

void LogLine(std::string_view message) {
  LogLine(LogLevel::kError, message);
}

void LogFatal(std::string_view message) {
  LogLine(LogLevel::kFatal, message);
  // _Exit ends the process without running exit handlers or flushing stdio buffers.
  std::_Exit(1);
}

void LogReport(const ReplyError& err, std::string_view request_id, std::string_view trace_id) {
  // In the text format, reports are not logged; a fault (ShouldExit) is logged at the fatal level,
  // an error at the error level.
  if (!ProcessLogSettings().Json()) return;
  const LogLevel level = err.ShouldExit ? LogLevel::kFatal : LogLevel::kError;
  WriteLogOutput(STDERR_FILENO,
                 ReportLine(level, err.Type + ": " + err.Message, err, request_id, trace_id));
}

void LogFatalReport(std::string_view message, const ReplyError& err) {
  // LogFatal never returns, so the JSON line below is written only in the JSON format.
  if (!ProcessLogSettings().Json()) LogFatal(message);
  WriteLogOutput(STDERR_FILENO, ReportLine(LogLevel::kFatal, message, err, {}, {}));
  std::_Exit(1);
}

}  // namespace hosting
