// JSON strings for the log: writing them (invalid UTF-8 kept byte for byte
// as lone surrogate escapes) and reading them back.
#include <cstdint>
#include <string>

#include "hosting/log.h"
#include "internal/json_escape.h"
#include "strfmt/text.h"

namespace hosting {

namespace internal {

std::mutex& LogOutputMutex() {
  static std::mutex m;
  return m;
}

}  // namespace internal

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

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at s[i], or -1.
std::int32_t Hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  std::int32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = HexDigit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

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
    if (i + 1 >= quoted.size()) return std::nullopt;
    const char e = quoted[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const std::int32_t r = Hex4(quoted, i);
        if (r < 0) return std::nullopt;
        i += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          const std::int32_t low =
              i + 1 < quoted.size() && quoted[i] == '\\' && quoted[i + 1] == 'u'
                  ? Hex4(quoted, i + 2)
                  : -1;
          if (low >= 0xDC00 && low < 0xE000) {
            strfmt::AppendRune(out, 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) +
                                        (static_cast<char32_t>(low) - 0xDC00));
            i += 6;
            break;
          }
        } else if (r >= 0xDC80 && r <= 0xDCFF) {
          out += static_cast<char>(r - 0xDC00);  // a byte that was not UTF-8
          break;
        }
        // Any other character as it is, a lone surrogate as U+FFFD.
        strfmt::AppendRune(out, static_cast<char32_t>(r));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (i + 1 != quoted.size()) return std::nullopt;  // more after the closing quote
  return out;
}

}  // namespace hosting
