// Writing text as a JSON string: the one JSON string writer, with a policy
// for bytes that are not well-formed UTF-8, and the pieces it is built of,
// for writers that escape straight into a buffer of their own.
//
// A byte is written as it is when it is printable ASCII or DEL and neither
// '"' nor '\'; '"', '\', backspace, form feed, line feed, carriage return
// and tab get their two-character escapes; other control bytes are \u00XX
// (lower-case hexadecimal). Well-formed UTF-8 sequences are kept as they
// are; each byte of what is not well-formed is written by the policy.
#ifndef TEXTBASE_JSON_STRING_H_
#define TEXTBASE_JSON_STRING_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textbase/byte_class.h"

namespace textbase {

// What a JSON string writer makes of a byte that is not part of a
// well-formed UTF-8 sequence.
enum class InvalidUtf8 {
  kReplace,     // U+FFFD, one for each such byte
  kEscapeByte,  // \udcXX for the byte 0xXX: a lone low surrogate that a
                // reader mapping \udc80 to \udcff back to bytes reads as
                // exactly that byte
};

// Whether byte `c` is written into a JSON string as it is, on its own:
// printable ASCII and DEL, except '"' and '\'.
constexpr bool IsJsonPlain(unsigned char c) noexcept {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Marks (see byte_class.h) the bytes of `w` that are not plain.
constexpr std::uint64_t MarkJsonSpecial(std::uint64_t w) noexcept {
  return MarkBelow(w, 0x20) | MarkEqual(w, '"') | MarkEqual(w, '\\') | MarkNonAscii(w);
}

// The width of the blocks CopyJsonBlock copies.
#if defined(__SSE2__)
inline constexpr std::size_t kJsonBlock = 16;
#else
inline constexpr std::size_t kJsonBlock = 8;
#endif

// Copies the eight bytes at `s` to `out` and returns the position of the
// first of them that is not plain; 8 when all are.
inline std::size_t CopyJsonWord(const unsigned char* s, char* out) noexcept {
  std::memcpy(out, s, 8);
  const std::uint64_t marks = MarkJsonSpecial(LoadWord(s));
  return marks == 0 ? 8 : FirstMarked(marks);
}

// Copies the kJsonBlock bytes at `s` to `out` and returns the position of
// the first of them that is not plain; kJsonBlock when all are.
inline std::size_t CopyJsonBlock(const unsigned char* s, char* out) noexcept {
#if defined(__SSE2__)
  // As signed bytes, controls and bytes from 0x80 up are exactly those
  // below 0x20.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
  return mask == 0 ? kJsonBlock : static_cast<std::size_t>(std::countr_zero(mask));
#else
  return CopyJsonWord(s, out);
#endif
}

// Copies the plain bytes at the start of `s`, at most `limit` of them, to
// `out`; returns how many. May write up to `limit` bytes to `out` even past
// the run (never more).
inline std::size_t CopyJsonPlainRun(const unsigned char* s, std::size_t limit,
                                    char* out) noexcept {
  std::size_t i = 0;
  while (i + 8 <= limit) {
    const std::size_t k = CopyJsonWord(s + i, out + i);
    i += k;
    if (k < 8) return i;
  }
  while (i < limit && IsJsonPlain(s[i])) {
    out[i] = static_cast<char>(s[i]);
    ++i;
  }
  return i;
}

// The position of the first byte of s[i, n) that is not plain, a word at a
// time; n when there is none.
inline std::size_t FindJsonSpecialWords(const unsigned char* s, std::size_t i,
                                        std::size_t n) noexcept {
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t marks = MarkJsonSpecial(LoadWord(s + i));
    if (marks != 0) return i + FirstMarked(marks);
  }
  while (i < n && IsJsonPlain(s[i]))
    ++i;
  return i;
}

// The position of the first byte of s[i, n) that is not plain; n when
// there is none.
inline std::size_t FindJsonSpecial(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  return FindJsonSpecialWords(s, i, n);
}

// The second character of the two-character escape of each byte ('"' for
// '"', 'n' for a line feed ...); 0 for the bytes that have none.
inline constexpr auto kJsonShortEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// The longest JSON form of one byte (\u00XX, \udcXX).
inline constexpr std::size_t kMaxJsonByteEscape = 6;

// Writes the JSON form of the ASCII byte `c` (below 0x80) to `out`: the byte
// itself, a two-character escape or \u00XX. Returns its length (1, 2 or 6).
inline std::size_t EscapeJsonAscii(unsigned char c, char* out) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  if (IsJsonPlain(c)) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  out[0] = '\\';
  if (const char e = kJsonShortEscapes[c]; e != 0) {
    out[1] = e;
    return 2;
  }
  std::memcpy(out + 1, "u00", 3);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
  return 6;
}

// Writes the JSON form, by `policy`, of the byte `c` (0x80 and above) that is
// not part of well-formed UTF-8; returns its length (at most
// kMaxJsonByteEscape).
inline std::size_t EscapeJsonInvalidByte(unsigned char c, InvalidUtf8 policy,
                                         char* out) noexcept {
  if (policy == InvalidUtf8::kReplace) {
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    return 3;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out, "\\udc", 4);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
  return 6;
}

// Appends `text` to `out` as a JSON string, quotes included; bytes that are
// not well-formed UTF-8 are written by `invalid`.
void AppendJsonString(std::string& out, std::string_view text, InvalidUtf8 invalid);

}  // namespace textbase

#endif  // TEXTBASE_JSON_STRING_H_
