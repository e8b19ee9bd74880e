// The printer's quoting and hexadecimal dump on arbitrary bytes, alone and
// through the dump of a text and of a byte sequence.
//
// Quoting must give valid UTF-8 that reads back as the original bytes (every
// escape it uses is undone here); the hexadecimal dump must match a plain
// line-by-line rendering and stay within the size it promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"
#include "fuzz_util.h"

namespace {

// Gives the value of a hexadecimal digit in either case. The -1 for any other character makes
// Unquote reject the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes. Unquote checks the range and the surrogates
// before calling this, so the four-byte lead never goes past F4.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Reads a double-quoted literal back; nothing when it is not one.
std::optional<std::string> Unquote(std::string_view q) {
  // Both quotes are required, so a lone " fails the size test.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    // An unescaped quote inside the literal would end it early, so the quoting must have escaped
    // it.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last character leaves an escape with no letter.
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    // i now stands past the backslash and its letter. Any hexadecimal digits are counted from
    // here.
    i += 2;
    std::size_t digits = 0;
    switch (e) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      // An escape letter this reader does not know fails the round trip, so quoting that used one
      // would be reported.
      default:
        return std::nullopt;
    }
    // There are fewer characters left than the escape needs digits.
    if (q.size() - i < digits) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int h = HexValue(q[i + k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      AppendUtf8(out, v);
    }
  }
  return out;
}

// The dump line by line, the plain way.
std::string PlainHexDump(std::string_view buf, std::string_view ind) {
  std::string out;
  char tmp[16];
  for (std::size_t off = 0; off < buf.size(); off += 16) {
    out += ind;
    // The offset is masked to 32 bits, so it always fits in eight digits and in tmp.
    std::snprintf(tmp, sizeof tmp, "%08x  ", static_cast<unsigned>(off & 0xFFFFFFFFu));
    out += tmp;
    const std::size_t n = std::min<std::size_t>(16, buf.size() - off);
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::snprintf(tmp, sizeof tmp, "%02x ", static_cast<unsigned char>(buf[off + i]));
        out += tmp;
      } else {
        out += "   ";
      }
      if (i == 7) out += ' ';
    }
    out += " |";
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(buf[off + i]);
      out += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  if (!buf.empty()) out += ind;
  return out;
}

// The quoted form must be valid UTF-8, must hold no byte below 0x20 and no 0x7F, and must unquote
// to exactly s. Bytes from 0x80 up may appear raw, but only as valid UTF-8.
void CheckQuote(std::string_view s) {
  const std::string q = blurt::internal::quoteString(s);
  fuzz::Check(fuzz::ValidUtf8(q), "quoted text is not UTF-8");
  for (char ch : q) {
    const auto c = static_cast<unsigned char>(ch);
    fuzz::Check(c >= 0x20 && c != 0x7F, "quoted text holds a raw control character");
  }
  const std::optional<std::string> back = Unquote(q);
  fuzz::Check(back.has_value(), "quoted text is not a literal");
  fuzz::Check(*back == s, "quoted text does not read back as the original");
}

void CheckHexDump(std::string_view s, std::string_view ind) {
  const std::string d = blurt::internal::hexDump(s, ind);
  // The promised size is only an upper bound. The exact text is compared on the next check.
  fuzz::Check(d.size() <= blurt::internal::hexDumpSize(s.size(), ind.size()),
              "dump longer than its promised size");
  fuzz::Check(d == PlainHexDump(s, ind), "dump differs from the plain rendering");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  CheckQuote(s);
  // Checked with an empty indent and with one that mixes spaces and a tab.
  CheckHexDump(s, "");
  CheckHexDump(s, " \t ");

  const std::string text(s);
  const std::string dumped_text = blurt::Sdump(text);
  // An empty text is dumped with no length. Any other text shows "(len=N) " before its quoted
  // form, so "hi" is expected as "(string) (len=2) " followed by quoteString("hi") and a newline.
  const std::string want_text = text.empty() ? "(string) \"\"\n"
                                             : "(string) (len=" + std::to_string(size) + ") " +
                                                   blurt::internal::quoteString(s) + "\n";
  fuzz::Check(dumped_text == want_text, "dump of a text differs from its quoted form");

  // The byte-sequence dump is only compared for input that is not empty.
  if (size == 0) return 0;
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::string want_bytes = PlainHexDump(s, " ");
  // The indent here is the single character " ", so pop_back removes all of it.
  want_bytes.pop_back();  // the indent after the last line
  // The expected capacity is taken from the vector itself, since the dump must report it as it
  // stands.
  want_bytes = "([]uint8) (len=" + std::to_string(size) +
               " cap=" + std::to_string(bytes.capacity()) + ") {\n" + want_bytes + "}\n";
  fuzz::Check(blurt::Sdump(bytes) == want_bytes, "dump of bytes differs from their hex dump");
  return 0;
}
