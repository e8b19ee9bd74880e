// The byte-shuffle step of JSON string escaping: sixteen bytes written with
// a backslash in front of the chosen ones, without a branch. Most escapes of
// a dump are of that kind ('"', '\\', and the line feed written as "\n").
// For functions built for SSSE3 (a target attribute) where the processor is
// probed at run time (TEXTBASE_X86_DISPATCH).
#ifndef TEXTBASE_JSON_BLOCK_H_
#define TEXTBASE_JSON_BLOCK_H_

#include "textbase/cpu.h"

#if defined(TEXTBASE_X86_DISPATCH)

#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>
#include <bit>
#include <cstddef>

namespace textbase {

// For each set of the eight bytes of a half block that get a backslash in
// front (bit j for byte j), the byte shuffle that spreads the half out: byte
// j, with byte 8 (a backslash) before it where its bit is set.
inline constexpr auto kJsonSpread = [] {
  std::array<std::array<unsigned char, 16>, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    std::size_t k = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((m >> j) & 1) t[m][k++] = 8;
      t[m][k++] = static_cast<unsigned char>(j);
    }
    while (k < 16)
      t[m][k++] = 0x80;
  }
  return t;
}();

// The length of each spread half: 8 and the number of bits set (a table:
// processors without SSE4.2 have no instruction for the count).
inline constexpr auto kJsonSpreadLength = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned m = 0; m < 256; ++m)
    t[m] = static_cast<unsigned char>(8 + std::popcount(m));
  return t;
}();

// Stores the eight bytes of each half of `text` spread out for the
// backslashes that bit j of `mask` (16 bits) puts before byte j: the first
// half's at `out`, the second's at `second`, which is where the first one
// ends (16 bytes stored at each).
__attribute__((target("ssse3"), always_inline)) inline void StoreSpreadHalves(
    __m128i text, unsigned mask, char* out, char* second) noexcept {
  const __m128i backslash = _mm_set1_epi8('\\');
  const auto spread = [](unsigned half) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kJsonSpread[half & 0xFF].data()));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpacklo_epi64(text, backslash), spread(mask)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second),
                   _mm_shuffle_epi8(_mm_unpackhi_epi64(text, backslash), spread(mask >> 8)));
}

// Writes the sixteen bytes of `text` to `out`, a backslash before byte j
// where bit j of `mask` (16 bits) is set; returns the end of what it wrote
// (16 bytes and one for each bit set). Stores 32 bytes from `out` on at the
// most: up to 16 past the end returned.
__attribute__((target("ssse3"), always_inline)) inline char* StoreWithBackslashes(
    __m128i text, unsigned mask, char* out) noexcept {
  char* const second = out + kJsonSpreadLength[mask & 0xFF];
  StoreSpreadHalves(text, mask, out, second);
  return second + kJsonSpreadLength[(mask >> 8) & 0xFF];
}

// The same for functions built for POPCNT as well (every processor with
// AVX2 has it): the lengths are counted, so that no store waits for a
// table load to learn where it goes.
__attribute__((target("ssse3,popcnt"), always_inline)) inline char* StoreWithBackslashesCounted(
    __m128i text, unsigned mask, char* out) noexcept {
  StoreSpreadHalves(text, mask, out, out + (8 + static_cast<unsigned>(std::popcount(mask & 0xFF))));
  return out + (16 + static_cast<unsigned>(std::popcount(mask & 0xFFFF)));
}

}  // namespace textbase

#endif  // TEXTBASE_X86_DISPATCH

#endif  // TEXTBASE_JSON_BLOCK_H_
