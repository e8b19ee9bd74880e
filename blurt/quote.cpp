// Quoting texts as literals, with a fast check for the texts written as they
// are.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include "blurt/internal/common.h"
#include "strfmt/text.h"
#include "textbase/byte_class.h"

namespace blurt::internal {

namespace {

#if !defined(__SSE2__)
// True when none of the eight bytes of `x` is a control character, DEL or
// above, a quote or a backslash.
bool plainWord(std::uint64_t x) {
  return (textbase::MarkBelow(x, 0x20) | textbase::MarkAbove(x, 0x7E) |
          textbase::MarkEqual(x, '"') | textbase::MarkEqual(x, '\\')) == 0;
}
#endif

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

std::uint64_t load32(const unsigned char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

}  // namespace

namespace {

// Whether the n bytes at `p` are quoted as they are (quotesAsIs); with
// kCopy, they are also copied to `out` as they are checked, so that a text
// is read once. `out` has room for n bytes; what it holds when the answer
// is false is unspecified.
template <bool kCopy>
bool plainText(const unsigned char* p, std::size_t n, unsigned char* out) {
  // Fewer than 8 bytes at the end, or in all: words that overlap what was
  // checked, or, for texts shorter than 4 bytes, each byte among plain
  // letters; `lo` holds the first eight bytes to check, `hi` the last.
  const auto shortWords = [&](std::uint64_t& lo, std::uint64_t& hi) {
    if (n >= 8) {
      lo = load64(p);
      hi = load64(p + n - 8);
      if constexpr (kCopy) {
        std::memcpy(out, &lo, 8);
        std::memcpy(out + n - 8, &hi, 8);
      }
      return;
    }
    hi = 0x6161616161616161;
    if (n >= 4) {
      const std::uint64_t head = load32(p);
      const std::uint64_t tail = load32(p + n - 4);
      if constexpr (kCopy) {
        const auto h = static_cast<std::uint32_t>(head);
        const auto t = static_cast<std::uint32_t>(tail);
        std::memcpy(out, &h, sizeof h);
        std::memcpy(out + n - 4, &t, sizeof t);
      }
      lo = head | tail << 32;
      return;
    }
    lo = 0x6161616161616161;
    std::memcpy(reinterpret_cast<unsigned char*>(&lo), p, 1);
    std::memcpy(reinterpret_cast<unsigned char*>(&lo) + 1, p + n / 2, 1);
    std::memcpy(reinterpret_cast<unsigned char*>(&lo) + 2, p + n - 1, 1);
    if constexpr (kCopy) {
      out[0] = p[0];
      out[n / 2] = p[n / 2];
      out[n - 1] = p[n - 1];
    }
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time: the bytes that are not quoted as they are.
  // Printable ASCII, 0x20..0x7E, is exactly what one added to a byte leaves
  // above 0x20 as a signed byte (0x7F and the bytes from 0x80 up wrap to
  // 0x80..0x00, the controls stay at or below 0x20).
  const auto specialBytes = [](__m128i v) {
    const __m128i notPrintable =
        _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return _mm_or_si128(notPrintable, special);
  };
  const auto block = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    return specialBytes(v);
  };
  const auto none = [](__m128i special) { return _mm_movemask_epi8(special) == 0; };
  if (n < 16) {
    // One block of the words that cover the text.
    if (n == 0) return true;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    shortWords(lo, hi);
    return none(
        specialBytes(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo))));
  }
  // Two blocks a step, their findings taken together; then the last 16
  // bytes, which may overlap what was checked.
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    if (!none(_mm_or_si128(block(i), block(i + 16)))) return false;
  }
  if (i + 16 <= n) {
    if (!none(block(i))) return false;
    i += 16;
  }
  return i == n || none(block(n - 16));
#else
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load64(p + i);
    if constexpr (kCopy) std::memcpy(out + i, &x, sizeof x);
    if (!plainWord(x)) return false;
  }
  if (i == n) return true;
  if (n >= 8) {
    const std::uint64_t x = load64(p + n - 8);
    if constexpr (kCopy) std::memcpy(out + n - 8, &x, sizeof x);
    return plainWord(x);
  }
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  shortWords(lo, hi);
  return plainWord(lo) && plainWord(hi);
#endif
}

}  // namespace

bool quotesAsIs(std::string_view s) {
  return plainText<false>(reinterpret_cast<const unsigned char*>(s.data()), s.size(), nullptr);
}

char* copyIfQuotesAsIs(std::string_view s, char* out) {
  if (s.empty()) return out;
  if (!plainText<true>(reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                       reinterpret_cast<unsigned char*>(out))) {
    return nullptr;
  }
  return out + s.size();
}

std::string quoteString(std::string_view s) {
  strfmt::StringWriter w;
  writeQuoted(w, s);
  return w.take();
}

}  // namespace blurt::internal
