// The log settings, time stamps, the output lock and single JSON log lines.
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>

#include "hosting/log.h"
#include "textbase/output_lock.h"

namespace hosting {

namespace {

// Indexed by the underlying value of LogLevel, so its order must match the enum's, lowest first;
// LevelName and ParseLogLevel both rely on that.
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Folds only ASCII a to z to upper case, so "warn" equals "WARN", while bytes above 0x7F must
// match exactly and different lengths never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The quoted value for a problem line: as a JSON string, so that nothing in
// it can break the line.
std::string Quoted(std::string_view value) {
  std::string out;
  AppendJsonText(out, value);
  return out;
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  return kLevelNames[static_cast<int>(level)];
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
  // Tries each name in enum order and returns the first match: "Debug" matches index 1 and gives
  // kDebug; an empty name matches none.
  for (int i = 0; i < static_cast<int>(std::size(kLevelNames)); ++i) {
    if (EqualsIgnoringCase(name, kLevelNames[i])) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

LogSettings ReadLogSettings(const char* format, const char* level) {
  LogSettings s;
  // An empty value counts as unset, so the default stays and no problem line is added.
  if (format != nullptr && *format != '\0') {
    if (EqualsIgnoringCase(format, "JSON")) {
      s.format = LogFormat::kJson;
    } else if (!EqualsIgnoringCase(format, "TEXT")) {
      // For example "xml" keeps kText and adds one line that quotes the value as a JSON string.
      s.problems.push_back(std::string(kLogFormatVariable) + " is " + Quoted(format) +
                           ", not TEXT or JSON: the log is in the TEXT format");
    }
  }
  if (level != nullptr && *level != '\0') {
    if (std::optional<LogLevel> l = ParseLogLevel(level)) {
      s.level = *l;
    } else {
      s.problems.push_back(std::string(kLogLevelVariable) + " is " + Quoted(level) +
                           ", not TRACE, DEBUG, INFO, WARN, ERROR or FATAL: the level is INFO");
    }
  }
  return s;
}

const LogSettings& ProcessLogSettings() {
  // A function-local static is initialized once, even with several threads calling, so the
  // environment is read on the first call and later changes to it are never seen.
  static const LogSettings settings =
      ReadLogSettings(std::getenv(kLogFormatVariable), std::getenv(kLogLevelVariable));
  return settings;
}

std::string LogTimestamp(std::chrono::system_clock::time_point time) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // Floor division: an instant before the epoch still has 0-999 ms.
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // The remainder keeps the sign of ms, so it is shifted into 0 to 999: ms = -1 gives seconds 0
  // and millis -1, then millis 999 and seconds -1, which is 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[48];
  // A four-digit year gives 19 bytes, well within the buffer; strftime returns 0 when the text
  // does not fit.
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(text, n);
  out += '.';
  // The three digits are written with leading zeros: millis 7 gives ".007".
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
  out += 'Z';
  return out;
}

void WriteLogOutput(int fd, std::string_view bytes) {
  // The lock is held across the whole write, so other writers under it cannot interleave their
  // bytes with these.
  std::lock_guard<std::mutex> lock(textbase::StdoutBlockMutex());
  strfmt::WriteNotingFailure(fd, bytes);
}

JsonLogLine::JsonLogLine(LogLevel level, std::chrono::system_clock::time_point time,
                         std::string_view request_id, std::string_view trace_id) {
  // The constructor writes timestamp and level first, so they always lead the object, before the
  // ids and any added fields.
  line_ = "{\"timestamp\":\"";
  line_ += LogTimestamp(time);
  line_ += "\",\"level\":\"";
  line_ += LevelName(level);
  line_ += '"';
  if (!request_id.empty()) Text("requestId", request_id);
  if (!trace_id.empty()) Text("traceId", trace_id);
}

JsonLogLine& JsonLogLine::Text(std::string_view key, std::string_view value) {
  line_ += ",\"";
  line_ += key;
  line_ += "\":";
  AppendJsonText(line_, value);
  return *this;
}

JsonLogLine& JsonLogLine::Texts(std::string_view key, const std::vector<std::string>& values) {
  line_ += ",\"";
  line_ += key;
  line_ += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A comma goes only before the second and later values, so an empty vector gives "[]".
    if (i > 0) line_ += ',';
    AppendJsonText(line_, values[i]);
  }
  line_ += ']';
  return *this;
}

std::string JsonLogLine::Finish() {
  line_ += "}\n";
  // The line is moved out, leaving line_ unspecified, so a second call would not return the same
  // line.
  return std::move(line_);
}

}  // namespace hosting
