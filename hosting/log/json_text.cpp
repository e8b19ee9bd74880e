// JSON strings for the log: writing them (invalid UTF-8 kept byte for byte
// as lone surrogate escapes) and reading them back.
#include <string>

#include "hosting/log.h"
#include "json/escape.h"
#include "textbase/json_string.h"

namespace hosting {

void AppendJsonText(std::string& out, std::string_view text) {
  textbase::AppendJsonString(out, text, textbase::InvalidUtf8::kEscapeByte);
}

std::optional<std::string> DecodeJsonText(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string out;
  out.reserve(quoted.size());
  std::size_t i = 1;
  for (;;) {
    if (i >= quoted.size()) return std::nullopt;  // no closing quote
    const char c = quoted[i];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      // A run without escapes at once.
      std::size_t end = i;
      while (end < quoted.size() && quoted[end] != '"' && quoted[end] != '\\' &&
             static_cast<unsigned char>(quoted[end]) >= 0x20) {
        ++end;
      }
      out.append(quoted.substr(i, end - i));
      i = end;
      continue;
    }
    // Escaped bytes that were not UTF-8 come back as those bytes.
    const std::size_t next = json::ReadEscape(quoted, i, out, json::LoneSurrogate::kByte);
    if (next == 0) return std::nullopt;
    i = next;
  }
  if (i + 1 != quoted.size()) return std::nullopt;  // more after the closing quote
  return out;
}

}  // namespace hosting
