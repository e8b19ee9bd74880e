#include "json/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/errors.h"
#include "text.h"
#include "textbase/cpu.h"

namespace json {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks a byte outside the alphabet in the shifted tables below.
constexpr std::uint32_t kBad = 0x01000000;

// Six-bit values of the alphabet's characters (0xff elsewhere).
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// The value of a character in position `pos` of a group of four, shifted
// into place within the group's 24 bits; kBad for characters outside the
// alphabet. One lookup per character and an OR per group decode a whole
// group, and a single test finds any bad character.
constexpr std::array<std::uint32_t, 256> Shifted(int pos) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = kValues[c] == 0xff ? kBad : std::uint32_t{kValues[c]} << (6 * (3 - pos));
  }
  return t;
}
constexpr auto kShift0 = Shifted(0);
constexpr auto kShift1 = Shifted(1);
constexpr auto kShift2 = Shifted(2);
constexpr auto kShift3 = Shifted(3);

// The same for two groups at once: the value of a character in position
// `pos` of eight, shifted into place within 48 bits; bit 63 marks a
// character outside the alphabet.
constexpr std::uint64_t kBad64 = std::uint64_t{1} << 63;
struct Shifted64Tables {
  std::uint64_t t[8][256];
};
constexpr Shifted64Tables MakeShifted64() {
  Shifted64Tables s{};
  for (int pos = 0; pos < 8; ++pos) {
    for (std::size_t c = 0; c < 256; ++c) {
      s.t[pos][c] = kValues[c] == 0xff ? kBad64 : std::uint64_t{kValues[c]} << (6 * (7 - pos));
    }
  }
  return s;
}
constexpr Shifted64Tables kShift64 = MakeShifted64();

// Writes the 48 bits of two decoded groups as six bytes, most significant
// first.
inline void Store6(std::uint8_t* dst, std::uint64_t v) {
  const std::uint8_t bytes[6] = {
      static_cast<std::uint8_t>(v >> 40), static_cast<std::uint8_t>(v >> 32),
      static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
      static_cast<std::uint8_t>(v >> 8),  static_cast<std::uint8_t>(v)};
  std::memcpy(dst, bytes, 6);
}

constexpr bool IsNewline(char c) {
  return c == '\n' || c == '\r';
}

// Decodes one group starting at `si`, the slow way: skips line breaks,
// handles padding and the end of the text. Advances `si`; adds the bytes to
// `dst` and `n`. Returns -1 or the offset of the error.
std::int64_t DecodeGroup(std::string_view src, std::size_t& si, std::uint8_t* dst, std::size_t& n) {
  std::uint8_t vals[4] = {0, 0, 0, 0};
  std::size_t len = 4;
  std::int64_t err = -1;
  for (std::size_t j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) return -1;
      // A group cut short: padding was required.
      return static_cast<std::int64_t>(si - j);
    }
    const char in = src[si++];
    const std::uint8_t v = kValues[static_cast<unsigned char>(in)];
    if (v != 0xff) {
      vals[j] = v;
      continue;
    }
    if (IsNewline(in)) {
      --j;
      continue;
    }
    if (in != '=') return static_cast<std::int64_t>(si - 1);
    // Padding ends the text.
    if (j < 2) return static_cast<std::int64_t>(si - 1);
    if (j == 2) {
      // A second '=' must follow the first.
      while (si < src.size() && IsNewline(src[si]))
        ++si;
      if (si == src.size()) return static_cast<std::int64_t>(src.size());
      if (src[si] != '=') return static_cast<std::int64_t>(si - 1);
      ++si;
    }
    while (si < src.size() && IsNewline(src[si]))
      ++si;
    if (si < src.size()) err = static_cast<std::int64_t>(si);
    len = j;
    break;
  }
  const std::uint32_t val = std::uint32_t{vals[0]} << 18 | std::uint32_t{vals[1]} << 12 |
                            std::uint32_t{vals[2]} << 6 | std::uint32_t{vals[3]};
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(val >> 16),
                                 static_cast<std::uint8_t>(val >> 8),
                                 static_cast<std::uint8_t>(val)};
  for (std::size_t k = 0; k + 1 < len; ++k)
    dst[n++] = bytes[k];
  return err;
}

#if defined(TEXTBASE_X86_DISPATCH)

// Decodes whole blocks of sixteen alphabet characters with SSSE3, into
// twelve bytes each; stops before the first block that holds any other
// character. Returns the number of characters consumed.
__attribute__((target("ssse3"))) std::size_t DecodeBlocksSsse3(const unsigned char* src,
                                                               std::size_t len, std::uint8_t* dst) {
  // Classification by nibbles: a character is in the alphabet exactly when
  // the entries of its low and high nibble share no bit.
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character to get its six-bit value, by high nibble
  // ('/' has an entry of its own).
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8(0x2F);
  const __m128i zero = _mm_setzero_si128();
  // Joins the four six-bit values of each 32-bit lane into 24 bits and
  // puts their three bytes first, most significant first.
  const __m128i pair_weights = _mm_set1_epi32(0x01400140);
  const __m128i quad_weights = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i lo_nibbles = _mm_and_si128(in, nibble);
    const __m128i lo = _mm_shuffle_epi8(lut_lo, lo_nibbles);
    const __m128i hi = _mm_shuffle_epi8(lut_hi, hi_nibbles);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lo, hi), zero)) != 0xFFFF) break;
    const __m128i roll =
        _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), hi_nibbles));
    const __m128i values = _mm_add_epi8(in, roll);
    const __m128i pairs = _mm_maddubs_epi16(values, pair_weights);
    const __m128i quads = _mm_madd_epi16(pairs, quad_weights);
    alignas(16) std::uint8_t out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(quads, order));
    std::memcpy(dst + i / 4 * 3, out, 12);
  }
  return i;
}

// The same with AVX2, thirty-two characters into twenty-four bytes at a
// time: each 128-bit lane decodes its sixteen characters as above.
__attribute__((target("avx2"))) std::size_t DecodeBlocksAvx2(const unsigned char* src,
                                                             std::size_t len, std::uint8_t* dst) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i pair_weights = _mm256_set1_epi32(0x01400140);
  const __m256i quad_weights = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  // The two lanes' twelve bytes side by side in the low 24 bytes.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo_nibbles = _mm256_and_si256(in, nibble);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i roll =
        _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi_nibbles));
    const __m256i values = _mm256_add_epi8(in, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, pair_weights);
    const __m256i quads = _mm256_madd_epi16(pairs, quad_weights);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), join);
    std::uint8_t* out = dst + i / 4 * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
  return i;
}

#endif

}  // namespace

std::string CorruptInputError::Error() const {
  return "illegal base64 data at input byte " + std::to_string(Offset);
}

namespace internal {

std::int64_t DecodeBase64Into(std::string_view src, std::uint8_t* dst) {
  const auto* s = reinterpret_cast<const unsigned char*>(src.data());
  std::size_t si = 0;
  std::size_t n = 0;
#if defined(TEXTBASE_X86_DISPATCH)
  const bool ssse3 = textbase::HasSsse3();
  const bool avx2 = textbase::HasAvx2();
#endif
  while (si < src.size()) {
#if defined(TEXTBASE_X86_DISPATCH)
    if (avx2 && src.size() - si >= 32) {
      const std::size_t used = DecodeBlocksAvx2(s + si, src.size() - si, dst + n);
      si += used;
      n += used / 4 * 3;
    }
    if (ssse3 && src.size() - si >= 16) {
      const std::size_t used = DecodeBlocksSsse3(s + si, src.size() - si, dst + n);
      si += used;
      n += used / 4 * 3;
    }
#endif
    // Pairs of whole groups of alphabet characters.
    while (src.size() - si >= 8) {
      const auto& t = kShift64.t;
      const std::uint64_t v = t[0][s[si]] | t[1][s[si + 1]] | t[2][s[si + 2]] | t[3][s[si + 3]] |
                              t[4][s[si + 4]] | t[5][s[si + 5]] | t[6][s[si + 6]] | t[7][s[si + 7]];
      if (v & kBad64) break;
      Store6(dst + n, v);
      n += 6;
      si += 8;
    }
    // Whole groups of four alphabet characters.
    while (src.size() - si >= 4) {
      const std::uint32_t v =
          kShift0[s[si]] | kShift1[s[si + 1]] | kShift2[s[si + 2]] | kShift3[s[si + 3]];
      if (v & kBad) break;
      dst[n] = static_cast<std::uint8_t>(v >> 16);
      dst[n + 1] = static_cast<std::uint8_t>(v >> 8);
      dst[n + 2] = static_cast<std::uint8_t>(v);
      n += 3;
      si += 4;
    }
    if (si == src.size()) break;
    // The last group, padded: the common end of a text.
    if (src.size() - si == 4 && s[si + 3] == '=') {
      const bool one = s[si + 2] == '=';
      const std::uint32_t v = kShift0[s[si]] | kShift1[s[si + 1]] | (one ? 0 : kShift2[s[si + 2]]);
      if ((v & kBad) == 0) {
        dst[n] = static_cast<std::uint8_t>(v >> 16);
        if (!one) dst[n + 1] = static_cast<std::uint8_t>(v >> 8);
        n += one ? 1 : 2;
        break;
      }
    }
    const std::int64_t err = DecodeGroup(src, si, dst, n);
    if (err >= 0) return -1 - err;
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace internal

reflect::error DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(Base64DecodedLen(text.size()));
  bytes.resize(Base64DecodedLen(text.size()));
  const std::int64_t n = internal::DecodeBase64Into(text, bytes.data());
  if (n < 0) return CorruptInputError{-1 - n};
  bytes.resize(static_cast<std::size_t>(n));
  out = std::move(bytes);
  return {};
}

void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
  out += kAlphabet[v >> 18 & 63];
  out += kAlphabet[v >> 12 & 63];
  out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
  out += '=';
}

}  // namespace json
