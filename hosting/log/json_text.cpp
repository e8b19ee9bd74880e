// JSON strings for the log: writing them (invalid UTF-8 kept byte for byte
// as lone surrogate escapes) and reading them back.
#include <string>

#include "hosting/log.h"
#include "internal/json_escape.h"
#include "json/escape.h"

namespace hosting {

void AppendJsonText(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out += '"';
  std::size_t i = 0;
  char esc[8];
  while (i < n) {
    std::size_t end = i;
    while (end < n && internal::IsPlain(s[end]))
      ++end;
    out.append(text.substr(i, end - i));
    i = end;
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.append(esc, internal::EscapeAscii(c, esc));
      ++i;
      continue;
    }
    bool more = false;
    const std::size_t len = internal::Utf8Length(s + i, n - i, more);
    if (len == 0) {
      internal::EscapeInvalid(c, esc);
      out.append(esc, internal::kInvalidEscapeLength);
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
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
