// The pieces of the log library's JSON string escaping, shared by single
// log lines and dump runs.
#ifndef HOSTING_LOG_INTERNAL_JSON_ESCAPE_H_
#define HOSTING_LOG_INTERNAL_JSON_ESCAPE_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hosting::internal {

// Whether byte `c` is written into a JSON string as it is, on its own:
// printable ASCII and DEL, except '"' and '\'.
constexpr bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// A word with the high bit set in (at least) the lowest byte of `w` that is
// not plain, and in no byte below it; zero when all eight bytes are plain.
// Each test flags its true bytes exactly up to the first of them; what a
// borrow flags above that does not matter.
constexpr std::uint64_t NotPlainMask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;  // below 0x20
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t backslash = (b - kOnes) & ~b;
  return (control | quote | backslash | w) & kHigh;  // w: 0x80 and above
}

// The eight bytes at `s` as a word with the first of them lowest, so that a
// borrow in NotPlainMask runs from earlier bytes to later ones.
inline std::uint64_t LoadLittleEndian(const unsigned char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The width of the blocks CopyBlock copies.
#if defined(__SSE2__)
inline constexpr std::size_t kBlock = 16;
#else
inline constexpr std::size_t kBlock = 8;
#endif

// Copies the kBlock bytes at `s` to `out` and returns the position of the
// first of them that is not plain; kBlock when all are.
inline std::size_t CopyBlock(const unsigned char* s, char* out) {
#if defined(__SSE2__)
  // As signed bytes, controls and bytes from 0x80 up are exactly those
  // below 0x20.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
  return mask == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(mask));
#else
  std::memcpy(out, s, 8);
  const std::uint64_t mask = NotPlainMask(LoadLittleEndian(s));
  return mask == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(mask)) / 8;
#endif
}

// Copies the plain bytes at the start of `s`, at most `limit` of them, to
// `out`; returns how many. May write up to `limit` bytes to `out` even
// past the run (never more).
inline std::size_t CopyPlainRun(const unsigned char* s, std::size_t limit, char* out) {
  std::size_t i = 0;
  while (i + 8 <= limit) {
    std::memcpy(out + i, s + i, 8);
    const std::uint64_t mask = NotPlainMask(LoadLittleEndian(s + i));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    i += 8;
  }
  while (i < limit && IsPlain(s[i])) {
    out[i] = static_cast<char>(s[i]);
    ++i;
  }
  return i;
}

// The second character of the two-character escape of each byte ('"' for
// '"', 'n' for a line feed ...); 0 for the bytes that have none.
inline constexpr auto kShortEscapes = [] {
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

// Writes the JSON form of the ASCII byte `c` (below 0x80) to `out`: the byte
// itself, a two-character escape or \u00XX. Returns its length (1, 2 or 6).
inline std::size_t EscapeAscii(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (IsPlain(c)) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  out[0] = '\\';
  if (const char e = kShortEscapes[c]; e != 0) {
    out[1] = e;
    return 2;
  }
  std::memcpy(out + 1, "u00", 3);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
  return 6;
}

// The length of an escaped byte that is not part of valid UTF-8.
inline constexpr std::size_t kInvalidEscapeLength = 6;

// Writes the escape of the byte `c` (0x80 and above) that is not part of
// valid UTF-8: \udcXX.
inline void EscapeInvalid(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out, "\\udc", 4);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
}

// The length of the valid UTF-8 sequence that starts `s` (s[0] >= 0x80,
// n >= 1 bytes available), or 0 when s[0] starts none. When the bytes
// available are a valid start of a sequence that needs more, sets `more`
// and returns 0.
inline std::size_t Utf8Length(const unsigned char* s, std::size_t n, bool& more) {
  const unsigned char c = s[0];
  std::size_t need = 0;
  unsigned char lo = 0x80;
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
      more = true;
      return 0;
    }
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (s[k] < low || s[k] > high) return 0;
  }
  return need;
}

}  // namespace hosting::internal

#endif  // HOSTING_LOG_INTERNAL_JSON_ESCAPE_H_
