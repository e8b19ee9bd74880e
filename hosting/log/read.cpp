// Reading the function's JSON log lines back.
#include <string>

#include "hosting/log.h"
#include "json/json.h"
#include "reflect/reflect.h"

namespace hosting::internal {

// A text field, read with DecodeJsonText so that bytes that were not UTF-8
// come back as they were.
struct LogText {
  std::string text;
  reflect::error UnmarshalJSON(std::string_view raw) {
    std::optional<std::string> decoded = DecodeJsonText(raw);
    if (!decoded) return reflect::TextError{"want a JSON string"};
    text = std::move(*decoded);
    return {};
  }
};
REFLECT_RECORD(hosting, LogText, (), ())

// The fields of a log line that a reader looks at.
struct LogLineFields {
  std::string timestamp;
  std::string level;
  LogText requestId;
  LogText traceId;
  LogText message;
  std::int64_t part = 0;
  std::int64_t parts = 0;
};
REFLECT_RECORD(hosting, LogLineFields, (),
               (timestamp, level, requestId, traceId, message, part, parts))

}  // namespace hosting::internal

namespace hosting {

std::optional<LogRecord> ReadLogLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
    ++start;
  if (start == line.size() || line[start] != '{') return std::nullopt;
  internal::LogLineFields fields;
  if (reflect::error err = json::Unmarshal(line, fields)) return std::nullopt;
  LogRecord r;
  r.timestamp = std::move(fields.timestamp);
  r.level = std::move(fields.level);
  r.requestId = std::move(fields.requestId.text);
  r.traceId = std::move(fields.traceId.text);
  r.message = std::move(fields.message.text);
  r.part = fields.part;
  r.parts = fields.parts;
  return r;
}

}  // namespace hosting
