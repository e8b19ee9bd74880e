// The function's log: the format and level Lambda asks for, and the JSON
// log lines.
//
// Lambda passes the function's logging configuration in two variables:
//   AWS_LAMBDA_LOG_FORMAT  TEXT (the default) or JSON
//   AWS_LAMBDA_LOG_LEVEL   TRACE, DEBUG, INFO (the default), WARN, ERROR or FATAL
// In the text format the function writes its dumps as they are and its own
// log lines with the local date and time in front. In the JSON format every
// line it writes is one JSON object with at least "timestamp" (RFC 3339, UTC,
// milliseconds) and "level", which Lambda files as one structured event:
//
//   - a dump is a run of objects at INFO, one after another, each written
//     with one write:
//       {"timestamp":"2024-05-01T12:00:00.123Z","level":"INFO",
//        "requestId":"...","traceId":"...","message":"...","part":1,"parts":3}
//     "message" holds whole lines of the dump text, at most kMaxPartText
//     bytes of it; a single longer line is cut inside (never inside a UTF-8
//     character). "part" counts from 1 to "parts", so the message texts of
//     parts 1 to "parts" put one after another are the dump, byte for byte.
//     "requestId" and "traceId" are left out when empty. A run longer than
//     kStreamAfterBytes that is written as it is made (JsonDumpWriter::
//     StreamTo) has "parts" on its last object only: the objects before
//     it carry "part" alone. Every line stays
//     within kMaxLogLine bytes: a part whose text needs many escapes holds
//     less text;
//   - log lines and error reports are objects at WARN, ERROR or FATAL.
//
// The level holds back the dumps (INFO) when it is WARN or above; lines at
// WARN and above are always written.
//
// Texts are written as JSON strings: '"', '\' and control characters
// escaped (\b \f \n \r \t, else \u00XX), valid UTF-8 as it is, and each byte
// that is not part of valid UTF-8 as the escape of a lone low surrogate,
// \udcXX with XX its value (80 to FF). No valid text gives such an escape,
// so DecodeJsonText gives back the exact bytes (as Python does with
// text.encode("utf-8", "surrogateescape")); strict JSON readers see U+FFFD.
#ifndef HOSTING_LOG_H_
#define HOSTING_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strfmt/writer.h"

namespace hosting {

// The levels of log lines, lowest first.
enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError, kFatal };

// The formats of the log.
enum class LogFormat { kText, kJson };

// The variables that set the format and the level.
inline constexpr const char* kLogFormatVariable = "AWS_LAMBDA_LOG_FORMAT";
inline constexpr const char* kLogLevelVariable = "AWS_LAMBDA_LOG_LEVEL";

// The name of `level` as Lambda spells it: "TRACE" ... "FATAL".
[[nodiscard]] std::string_view LevelName(LogLevel level);

// The level named `name`, in any case ("warn", "WARN"); nothing for any
// other text.
[[nodiscard]] std::optional<LogLevel> ParseLogLevel(std::string_view name);

// The log settings of a process.
struct LogSettings {
  LogFormat format = LogFormat::kText;
  LogLevel level = LogLevel::kInfo;
  // One line for each variable whose value is not known, saying that the
  // default is used instead; empty when both were fine.
  std::vector<std::string> problems;

  // Whether lines at `line_level` are written: at WARN and above always,
  // below only at or above the setting's level.
  [[nodiscard]] bool Writes(LogLevel line_level) const {
    return line_level >= LogLevel::kWarn || line_level >= level;
  }
  // Whether the log is in the JSON format.
  [[nodiscard]] bool Json() const { return format == LogFormat::kJson; }
};

// The settings given by the values of AWS_LAMBDA_LOG_FORMAT and
// AWS_LAMBDA_LOG_LEVEL (null: unset). Unset or empty gives the default (TEXT,
// INFO); the names are read in any case; any other value gives the default
// and a line in `problems` that quotes it.
[[nodiscard]] LogSettings ReadLogSettings(const char* format, const char* level);

// The settings of this process, read from its environment on first use and
// the same for the life of the process. Safe to call from any thread.
[[nodiscard]] const LogSettings& ProcessLogSettings();

// `time` as RFC 3339 in UTC with milliseconds: "2024-05-01T12:00:00.123Z".
[[nodiscard]] std::string LogTimestamp(std::chrono::system_clock::time_point time);

// Appends `text` as a JSON string, with its quotes, by the rules above.
void AppendJsonText(std::string& out, std::string_view text);

// The text of the JSON string `quoted` (with its quotes), every escape undone:
// surrogate pairs give their character, and a lone \udc80 to \udcff gives the
// byte 80 to FF; any other lone surrogate gives U+FFFD. Nothing when `quoted`
// is not one JSON string.
[[nodiscard]] std::optional<std::string> DecodeJsonText(std::string_view quoted);

// Writes `bytes` to the descriptor `fd` with as few write calls as the
// system allows (one, unless it writes less than asked or is interrupted),
// under the lock over the blocks of the log output (textbase::StdoutBlockMutex,
// which dumps in every format are written under too), so that nothing else
// written through the lock comes between. A failure on standard output is
// noted (textbase::NoteStdoutWriteError), others are ignored; it waits for good when a stop of the process holds the lock.
void WriteLogOutput(int fd, std::string_view bytes);

// One JSON log line, built field by field:
//   {"timestamp":"...","level":"...","requestId":"...","traceId":"...", ...}
// with "requestId" and "traceId" left out when empty, then the fields in the
// order they are added, then the closing brace and a line feed.
class JsonLogLine {
 public:
  JsonLogLine(LogLevel level, std::chrono::system_clock::time_point time,
              std::string_view request_id = {}, std::string_view trace_id = {});

  // Adds the text field `key` (a plain name: it is not escaped).
  JsonLogLine& Text(std::string_view key, std::string_view value);
  // Adds the field `key` holding an array of texts.
  JsonLogLine& Texts(std::string_view key, const std::vector<std::string>& values);
  // Takes the finished line, with its line feed; call it last.
  [[nodiscard]] std::string Finish();

 private:
  std::string line_;
};

// What a reader learns from one JSON log line of the function.
struct LogRecord {
  std::string timestamp;
  std::string level;
  std::string requestId;  // decoded by DecodeJsonText, as are traceId and message
  std::string traceId;
  std::string message;
  std::int64_t part = 0;   // of a dump run: from 1; 0 for other lines
  std::int64_t parts = 0;  // of a dump run: the run's length; 0 for other lines
};

// Reads one log line (a final line feed allowed): a JSON object whose known
// fields fill the record; other fields are passed over, absent ones stay
// empty. Nothing when the line is not one JSON object or a known field has
// the wrong kind.
[[nodiscard]] std::optional<LogRecord> ReadLogLine(std::string_view line);

// The most dump text one object of a run holds.
inline constexpr std::size_t kMaxPartText = std::size_t{64} * 1024;

// The longest line, its line feed included, that a run of dump objects
// writes (CloudWatch keeps events of up to 256 KiB), as long as the request
// and trace ids leave room for at least kMinPartEscaped bytes of message.
inline constexpr std::size_t kMaxLogLine = 256000;
inline constexpr std::size_t kMinPartEscaped = 4096;

// The most bytes of objects that a run written as it is made holds before
// it writes them.
inline constexpr std::size_t kStreamAfterBytes = std::size_t{24} << 20;

// A sink for one dump's text that makes its run of JSON objects at INFO (see
// the header comment). The text is collected as it comes, escaped and cut;
// the run is complete, and written, once the text has ended (Finish). Not
// for use by several threads at once.
class JsonDumpWriter final : public strfmt::Writer {
 public:
  // A run for the invocation `request_id`, with the trace id `trace_id`,
  // stamped with `time` (every object of the run carries the same stamp).
  JsonDumpWriter(std::string_view request_id, std::string_view trace_id,
                 std::chrono::system_clock::time_point time = std::chrono::system_clock::now());
  ~JsonDumpWriter() override;
  JsonDumpWriter(const JsonDumpWriter&) = delete;
  JsonDumpWriter& operator=(const JsonDumpWriter&) = delete;

  // Adds `text` to the dump; nothing after Finish.
  void Write(std::string_view text) override;

  // Text escaped ahead of time goes straight into the object being
  // filled, as far as it fits there: room is offered for as much as the
  // object still takes, none after Finish or while the text written last
  // ends inside a UTF-8 character.
  [[nodiscard]] bool KeepsJson() const override { return true; }
  [[nodiscard]] strfmt::JsonRoom ReserveJson() override;
  void CommitJson(std::size_t text, std::size_t bytes) override;

  // Ends the text: the bytes of a UTF-8 sequence left unfinished at its end
  // are escaped as bytes that are not UTF-8, and every object gets its
  // "part" and "parts". Later calls do nothing.
  void Finish();

  // Makes the run go to the descriptor `fd` as it is made, once its
  // objects hold more than `after_bytes` (kStreamAfterBytes unless a test
  // asks for less): from then on the output's lock
  // (textbase::StdoutBlockMutex) is held to the end of WriteTo, which is to
  // be called with the same `fd`, and each object but the last is written
  // without "parts" as soon as the next one is begun. A run that stays
  // within the bound is written by WriteTo, exactly as without the call.
  // Memory then stays within about `after_bytes` however long the dump.
  void StreamTo(int fd, std::size_t after_bytes = kStreamAfterBytes);

  // The number of objects of the run held (after Finish): none for an
  // empty text; those not yet written when the run was streamed.
  [[nodiscard]] std::size_t Parts() const;
  // Object `i` of those held (after Finish, i < Parts()) as one line with
  // its line feed.
  [[nodiscard]] std::string_view Line(std::size_t i) const;

  // Finishes, and writes the run to the descriptor `fd`: each object with
  // one write, the whole run under the lock over the blocks of the log
  // output (textbase::StdoutBlockMutex), so the objects of one run are never
  // separated by other log lines or dumps, and a stop of the process never
  // cuts the run.
  void WriteTo(int fd);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hosting

#endif  // HOSTING_LOG_H_
