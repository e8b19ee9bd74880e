/*
 * Decodes JSON string bodies and escapes, and compares keys under case folding. UnescapeString
 * copies the runs between stops found by FindPlainStop, checks each non-ASCII sequence, and hands
 * each backslash to ReadEscape, which joins surrogate pairs. EqualFold compares ASCII bytes
 * directly and decodes code points only where either side is non-ASCII. It folds those code points
 * through FoldRune, which handles a few letters itself before asking utf8proc for simple case
 * folding.
 */
#include "text.h"

#include <utf8proc.h>

#include "textbase/utf8.h"

#include "json/escape.h"

namespace json::internal {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i]; -1 when they are not all there.
std::int32_t Hex4(std::string_view s, std::size_t i) {
  // Checked before any read, so a short tail never indexes past the end; "00e9" at i gives 0xE9.
  if (s.size() < i + 4) return -1;
  std::int32_t r = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// Decodes the UTF-8 sequence at s[i], U+FFFD for a byte that starts none;
// returns its length.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& r) {
  const textbase::DecodedRune d = textbase::DecodeUtf8(s.substr(i));
  r = d.value;
  return d.size;
}

// The simple case folding of a non-ASCII code point, where it is one code
// point; the code point itself otherwise.
char32_t FoldRune(char32_t r) {
  // Letters whose full folding is several code points but whose simple
  // folding is one.
  if (r == 0x1E9E) return 0xDF;
  // These rows fold to the row eight below, such as 0x1F8A to 0x1F82; the three letters on the
  // next line fold nine below.
  if ((r >= 0x1F88 && r <= 0x1F8F) || (r >= 0x1F98 && r <= 0x1F9F) ||
      (r >= 0x1FA8 && r <= 0x1FAF)) {
    return r - 8;
  }
  if (r == 0x1FBC || r == 0x1FCC || r == 0x1FFC) return r - 9;
  utf8proc_int32_t out[4];
  int last_class = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), out, 4,
                                                     UTF8PROC_CASEFOLD, &last_class);
  // A negative count (an error) or a count above one means there is no single-code-point folding,
  // so the code point comes back unchanged.
  return n == 1 ? static_cast<char32_t>(out[0]) : r;
}

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::size_t UnescapeString(std::string_view s, std::size_t i, std::string& out) {
  const std::size_t n = s.size();
  while (i < n) {
    // Control bytes are not stops here, so they are copied along with the plain run.
    const std::size_t j = FindPlainStop(s, i);
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      const std::size_t len = ValidUtf8Length(s, i);
      // Each invalid byte costs one replacement and one byte of advance, so a run of bad bytes
      // yields one U+FFFD per byte.
      if (len == 0) {
        out += textbase::kReplacementUtf8;
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    const std::size_t next = ReadEscape(s, i, out, LoneSurrogate::kReplace);
    if (next == 0) break;  // not reached for checked input
    i = next;
  }
  // Reached only when no closing quote is found.
  return n;
}

bool EqualFold(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < name.size() && j < key.size()) {
    const char a = name[i];
    const char b = key[j];
    // Two ASCII bytes are compared without decoding; once either byte is non-ASCII, both sides are
    // decoded as code points.
    if (static_cast<unsigned char>(a) < 0x80 && static_cast<unsigned char>(b) < 0x80) {
      if (ToLowerAscii(a) != ToLowerAscii(b)) return false;
      ++i;
      ++j;
      continue;
    }
    char32_t ra = 0;
    char32_t rb = 0;
    i += DecodeRune(name, i, ra);
    j += DecodeRune(key, j, rb);
    if (ra == rb) continue;
    // An ASCII code point can meet a non-ASCII one here, so it is lowered rather than folded,
    // letting it match a non-ASCII letter that folds to it.
    const char32_t fa =
        ra < 0x80 ? static_cast<char32_t>(ToLowerAscii(static_cast<char>(ra))) : FoldRune(ra);
    const char32_t fb =
        rb < 0x80 ? static_cast<char32_t>(ToLowerAscii(static_cast<char>(rb))) : FoldRune(rb);
    if (fa != fb) return false;
  }
  // Both sides must be used up, so a name that is only a prefix of the key does not match.
  return i == name.size() && j == key.size();
}

}  // namespace json::internal

namespace json {

std::size_t ReadEscape(std::string_view text, std::size_t i, std::string& out, LoneSurrogate lone) {
  using internal::Hex4;
  using textbase::AppendUtf8;
  constexpr std::string_view kReplacement = textbase::kReplacementUtf8;
  // Returns 0 when i is not a backslash followed by another byte; 0 also marks an unknown escape
  // letter or bad hex digits.
  if (i + 1 >= text.size() || text[i] != '\\') return 0;
  const char e = text[i + 1];
  i += 2;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      out += e;
      return i;
    case 'b':
      out += '\b';
      return i;
    case 'f':
      out += '\f';
      return i;
    case 'n':
      out += '\n';
      return i;
    case 'r':
      out += '\r';
      return i;
    case 't':
      out += '\t';
      return i;
    case 'u':
      break;
    default:
      return 0;
  }
  const std::int32_t r = Hex4(text, i);
  if (r < 0) return 0;
  i += 4;
  if (r >= 0xD800 && r < 0xDC00) {
    // A high surrogate pairs only with an escaped low surrogate.
    const std::int32_t low =
        i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' ? Hex4(text, i + 2) : -1;
    if (low >= 0xDC00 && low < 0xE000) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) +
                          (static_cast<char32_t>(low) - 0xDC00));
      return i + 6;
    }
    // An unpaired high surrogate becomes one U+FFFD and leaves what follows for the caller's next
    // step.
    out += kReplacement;
  } else if (r >= 0xDC00 && r < 0xE000) {
    if (lone == LoneSurrogate::kByte && r >= 0xDC80 && r <= 0xDCFF) {
      out += static_cast<char>(r - 0xDC00);
    } else {
      out += kReplacement;
    }
  } else {
    AppendUtf8(out, static_cast<char32_t>(r));
  }
  return i;
}

}  // namespace json
