// Byte-level helpers shared by the scanner and the decoder: fast searches
// over the input, string unescaping with UTF-8 repair, and case-insensitive
// name matching.
#ifndef JSON_TEXT_H_
#define JSON_TEXT_H_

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
#include "textbase/cpu.h"
#include "textbase/utf8.h"

namespace json::internal {

// Whether `c` is JSON white space.
constexpr bool IsSpace(char c) {
  // One comparison rules out every byte above the blank, which is nearly
  // every byte a reader asks about.
  constexpr std::uint64_t kSpaces = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\n') |
                                    (std::uint64_t{1} << '\r') | (std::uint64_t{1} << '\t');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kSpaces >> u) & 1) != 0;
}

// Eight-bytes-at-a-time searches use textbase's byte classes.
using textbase::FirstMarked;
using textbase::kEveryByte;
using textbase::LoadWord;
using textbase::MarkBelow;
using textbase::MarkEqual;
using textbase::MarkNonAscii;

// Position of the first byte at or after `i` that is not white space, or
// s.size(). Compact text costs one comparison; indented text's runs of
// blanks are passed over eight bytes at a time, after the first byte of the
// run (a line break before indentation, say).
inline std::size_t SkipSpaceFrom(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
  if (i >= n || !IsSpace(p[i])) return i;
  ++i;
  while (i + 8 <= n) {
    // Zero bytes where there are blanks: the lowest set bit is in the first
    // byte that is not one.
    const std::uint64_t other = LoadWord(p + i) ^ (kEveryByte * ' ');
    if (other == 0) {
      i += 8;
      continue;
    }
    i += static_cast<std::size_t>(std::countr_zero(other)) / 8;
    if (!IsSpace(p[i])) return i;
    ++i;  // a line feed, tab or carriage return
  }
  while (i < n && IsSpace(p[i]))
    ++i;
  return i;
}

// The bytes a search stops at.
enum Stop : unsigned {
  kQuote = 1,     // '"'
  kEscape = 2,    // '\\'
  kControl = 4,   // below 0x20
  kNonAscii = 8,  // 0x80 and above
};

// Position of the first byte at or after `i` in one of the classes of
// kStops, or s.size() when there is none.
template <unsigned kStops>
[[gnu::always_inline]] inline std::size_t FindStop(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const auto hits = [](__m128i v) {
    __m128i h = _mm_setzero_si128();
    if constexpr ((kStops & kQuote) != 0)
      h = _mm_or_si128(h, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if constexpr ((kStops & kEscape) != 0) {
      h = _mm_or_si128(h, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    }
    if constexpr ((kStops & kControl) != 0) {
      // v <= 0x1F, unsigned.
      const __m128i max = _mm_set1_epi8(0x1F);
      h = _mm_or_si128(h, _mm_cmpeq_epi8(_mm_max_epu8(v, max), max));
    }
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(h));
    if constexpr ((kStops & kNonAscii) != 0) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    return mask;
  };
  // Most strings are short: one block first, then two at a time.
  if (i + 16 <= n) {
    const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
  for (; i + 32 <= n; i += 32) {
    const unsigned lo = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const unsigned hi = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
    const std::uint32_t mask = lo | hi << 16;
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = LoadWord(p + i);
    std::uint64_t m = 0;
    if constexpr ((kStops & kQuote) != 0) m |= MarkEqual(x, '"');
    if constexpr ((kStops & kEscape) != 0) m |= MarkEqual(x, '\\');
    if constexpr ((kStops & kControl) != 0) m |= MarkBelow(x, 0x20);
    if constexpr ((kStops & kNonAscii) != 0) m |= MarkNonAscii(x);
    if (m != 0) return i + FirstMarked(m);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (((kStops & kQuote) != 0 && c == '"') || ((kStops & kEscape) != 0 && c == '\\') ||
        ((kStops & kControl) != 0 && c < 0x20) || ((kStops & kNonAscii) != 0 && c >= 0x80)) {
      return i;
    }
  }
  return n;
}

// Position of the first '"', '\\' or control byte at or after `i`, or
// s.size() when there is none.
inline std::size_t FindStringStop(std::string_view s, std::size_t i) {
  return FindStop<kQuote | kEscape | kControl>(s, i);
}

// Position of the first '"', '\\', control or non-ASCII byte at or after
// `i`, or s.size() when there is none.
inline std::size_t FindStringStopOrNonAscii(std::string_view s, std::size_t i) {
  return FindStop<kQuote | kEscape | kControl | kNonAscii>(s, i);
}

// Position of the first '"', '\\' or non-ASCII byte at or after `i`, or
// s.size() when there is none.
inline std::size_t FindPlainStop(std::string_view s, std::size_t i) {
  return FindStop<kQuote | kEscape | kNonAscii>(s, i);
}

// Position of the first '"' or '\\' at or after `i`, or s.size().
inline std::size_t FindQuoteOrEscape(std::string_view s, std::size_t i) {
  return FindStop<kQuote | kEscape>(s, i);
}

// Length of the valid UTF-8 sequence at s[i] (a byte >= 0x80), or 0 when the
// byte does not start one: overlong forms, surrogates, code points above
// U+10FFFF and cut-short sequences are all invalid.
inline std::size_t ValidUtf8Length(std::string_view s, std::size_t i) {
  return textbase::Utf8SequenceLength(s.substr(i));
}

// Unescapes the body of a well-formed JSON string literal that starts at
// s[i] (just after the opening quote) and appends it to `out`; returns the
// position just after the closing quote. Escapes are decoded (surrogate
// pairs joined); unpaired surrogates and invalid UTF-8 bytes become U+FFFD,
// one per bad byte.
std::size_t UnescapeString(std::string_view s, std::size_t i, std::string& out);

// Whether `key` equals `name` under simple Unicode case folding: ASCII
// letters match either case, the Kelvin sign matches k and the long s
// matches s, and other letters match through their simple case folding.
bool EqualFold(std::string_view name, std::string_view key);

}  // namespace json::internal

#endif  // JSON_TEXT_H_
