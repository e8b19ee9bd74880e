// Reading, writing and checking UTF-8: the one home of the rules of
// well-formed UTF-8 for every library.
//
// Well-formed means what Unicode means: no over-long forms, no encoded
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, no sequence cut
// short and no stray continuation byte.
#ifndef TEXTBASE_UTF8_H_
#define TEXTBASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace textbase {

// The replacement character, which stands for what is not well-formed.
inline constexpr char32_t kReplacementChar = 0xFFFD;
// The replacement character in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// The largest Unicode code point.
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
// The most bytes a code point takes in UTF-8.
inline constexpr std::size_t kMaxUtf8Bytes = 4;

// Whether `r` is a surrogate code point, which UTF-8 never holds.
constexpr bool IsSurrogate(char32_t r) noexcept {
  return r >= 0xD800 && r <= 0xDFFF;
}

// Whether `r` is a code point UTF-8 can hold: at most U+10FFFF, no surrogate.
constexpr bool IsScalarValue(char32_t r) noexcept {
  return r <= kMaxCodePoint && !IsSurrogate(r);
}

// The length (1-4) of the well-formed UTF-8 sequence at the front of the
// `n` bytes at `s`; 0 when n is 0 or the first byte starts none. When the
// `n` bytes are a well-formed start of a sequence that needs more bytes
// than there are, returns 0 and sets *cut_short (when given) to true;
// otherwise leaves it as it is.
constexpr std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t n,
                                         bool* cut_short = nullptr) noexcept {
  if (n == 0) return 0;
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;  // the range of the second byte
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;  // no over-long forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;  // no over-long forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= n) {
      if (cut_short != nullptr) *cut_short = true;
      return 0;
    }
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (s[k] < low || s[k] > high) return 0;
  }
  return need;
}

// Utf8SequenceLength of the front of `s`.
inline std::size_t Utf8SequenceLength(std::string_view s, bool* cut_short = nullptr) noexcept {
  return Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                            cut_short);
}

// One code point read from the front of a byte string.
struct DecodedRune {
  char32_t value;    // the code point; kReplacementChar for a byte that starts none
  std::size_t size;  // bytes read: 1-4, 1 for a byte that starts none, 0 for no bytes
};

// Reads the UTF-8 sequence at the front of `s`. A byte that does not start
// a well-formed sequence gives {kReplacementChar, 1}; empty input gives
// {kReplacementChar, 0}.
constexpr DecodedRune DecodeUtf8(std::string_view s) noexcept {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t n = Utf8SequenceLength(s);
  if (n == 0) return {kReplacementChar, 1};
  char32_t r = b0 & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k)
    r = r << 6 | (static_cast<unsigned char>(s[k]) & 0x3Fu);
  return {r, n};
}

// Writes the UTF-8 form of `r` to `out` (room for kMaxUtf8Bytes) and returns
// its length; a surrogate or a value above U+10FFFF is written as U+FFFD.
constexpr std::size_t EncodeUtf8(char32_t r, char* out) noexcept {
  if (!IsScalarValue(r)) r = kReplacementChar;
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `r` to `out` (as EncodeUtf8).
inline void AppendUtf8(std::string& out, char32_t r) {
  char buf[kMaxUtf8Bytes];
  out.append(buf, EncodeUtf8(r, buf));
}

// Whether all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s) noexcept;

// Where to cut `s` at or before `pos` so that the cut does not fall inside
// a character: `pos` stepped back over the continuation bytes (10xxxxxx)
// at it, at most three (the most a character has after its first byte),
// never below 0. `pos` at or past the end of `s` is returned as it is.
constexpr std::size_t CharBoundaryAtOrBefore(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return pos;
  for (std::size_t back = 0;
       back < kMaxUtf8Bytes - 1 && pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
       ++back)
    --pos;
  return pos;
}

}  // namespace textbase

#endif  // TEXTBASE_UTF8_H_
