// Scalar printers, quoting, hexadecimal dumps and method invocation.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "blurt/internal/common.h"
#include "strfmt/text.h"
#include "strfmt/thrown.h"

namespace blurt::internal {

// ---- scalars -------------------------------------------------------------------

void printBool(Writer& w, bool val) {
  w.Write(val ? trueBytes : falseBytes);
}

void printInt(Writer& w, std::int64_t val, int base) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, val, base);
  w.Write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void printUint(Writer& w, std::uint64_t val, int base) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, val, base);
  w.Write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

namespace {

// The shortest text that reads back as the same value at the given width,
// plain for exponents from -4 to 5, else in exponent form.
std::string formatFloat(double val, int precision) {
  return strfmt::FormatFloat(val, 'g', -1, precision);
}

}  // namespace

// The same text as formatFloat, written from the shortest scientific form
// of std::to_chars without building strings: the shortest digits in
// exponent form (d.ddde±dd) when the decimal exponent is below -4 or 6 and
// above, else in plain form (ddd.ddd). NaN and the infinities, and anything
// to_chars declines, take formatFloat.
void printFloat(Writer& w, double val, int precision) {
  if (precision == 32) val = static_cast<double>(static_cast<float>(val));
  char sci[48];
  const double a = std::fabs(val);
  const std::to_chars_result r =
      std::isfinite(val)
          ? (precision == 32
                 ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(a),
                                 std::chars_format::scientific)
                 : std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific))
          : std::to_chars_result{sci, std::errc::value_too_large};
  if (r.ec != std::errc()) {
    w.Write(formatFloat(val, precision));
    return;
  }
  // d[.ddd]e±dd: the digits, without trailing zeros, and the exponent.
  char digits[sizeof sci];
  int nd = 0;
  const char* p = sci;
  for (; p != r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  int exp = 0;
  if (p != r.ptr) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, r.ptr, exp);
    if (negative) exp = -exp;
  }
  while (nd > 0 && digits[nd - 1] == '0')
    --nd;
  const int dp = nd == 0 ? 0 : exp + 1;  // digits before the point
  char out[64];
  char* o = out;
  if (std::signbit(val)) *o++ = '-';
  const int x = dp - 1;
  if (nd != 0 && (x < -4 || x >= 6)) {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(nd - 1));
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = x < 0 ? '-' : '+';
    const int ax = x < 0 ? -x : x;
    if (ax < 10) *o++ = '0';
    o = std::to_chars(o, out + sizeof out, ax).ptr;
  } else {
    if (dp > 0) {
      const int have = std::min(nd, dp);
      std::memcpy(o, digits, static_cast<std::size_t>(have));
      o += have;
      for (int i = have; i < dp; ++i)
        *o++ = '0';
    } else {
      *o++ = '0';
    }
    const int frac = std::max(nd - dp, 0);
    if (frac > 0) {
      *o++ = '.';
      for (int i = 0; i < frac; ++i) {
        const int j = dp + i;
        *o++ = j < 0 || j >= nd ? '0' : digits[j];
      }
    }
  }
  w.Write(std::string_view(out, static_cast<std::size_t>(o - out)));
}

void printComplex(Writer& w, double re, double im, int floatPrecision) {
  w.Write(openParenBytes);
  printFloat(w, re, floatPrecision);
  if (im >= 0) w.Write(plusBytes);
  printFloat(w, im, floatPrecision);
  w.Write(iBytes);
  w.Write(closeParenBytes);
}

void printHexPtr(Writer& w, std::uintptr_t p) {
  if (p == 0) {
    w.Write(nilAngleBytes);
    return;
  }
  char buf[18];
  char* end = buf + sizeof buf;
  char* b = end;
  while (p != 0) {
    *--b = hexDigits[p & 0xf];
    p >>= 4;
  }
  *--b = 'x';
  *--b = '0';
  w.Write(std::string_view(b, static_cast<std::size_t>(end - b)));
}

// ---- quoting --------------------------------------------------------------------

namespace {

#if !defined(__SSE2__)
// True when none of the eight bytes of `x` is a control character, DEL or
// above, a quote or a backslash. Each test below finds whether any byte
// matches (a borrow or carry can only spread from a byte that matched).
bool plainWord(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  const std::uint64_t del_or_above = ((x + ones) | x) & highs;
  return (below_space | del_or_above | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'))) ==
         0;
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

namespace {

// The storage of the last output buffer on this thread, for the next one.
thread_local std::unique_ptr<char[]> keptOutputStorage;

}  // namespace

std::unique_ptr<char[]> OutputBuffer::TakeKeptStorage() {
  if (keptOutputStorage) return std::move(keptOutputStorage);
  return std::make_unique_for_overwrite<char[]>(kSize + kSlack);
}

void OutputBuffer::KeepStorage(std::unique_ptr<char[]> storage) {
  if (!keptOutputStorage) keptOutputStorage = std::move(storage);
}

void OutputBuffer::WriteLarge(std::string_view s) {
  Flush();
  if (s.size() >= kSize) {
    sink_.Write(s);
    return;
  }
  std::memcpy(buf_.get(), s.data(), s.size());
  used_ = s.size();
}

// ---- hexadecimal dump --------------------------------------------------------------

namespace {

// Per byte value: its two hexadecimal digits and a blank, and the character
// that stands for it on the right.
struct HexTables {
  char triples[256][4];
  char shown[256];
  constexpr HexTables() : triples(), shown() {
    for (int i = 0; i < 256; ++i) {
      triples[i][0] = "0123456789abcdef"[i >> 4];
      triples[i][1] = "0123456789abcdef"[i & 0xf];
      triples[i][2] = ' ';
      triples[i][3] = ' ';
      shown[i] = i >= 0x20 && i <= 0x7E ? static_cast<char>(i) : '.';
    }
  }
};
constexpr HexTables kHex;

}  // namespace

std::size_t hexDumpSize(std::size_t n, std::size_t indent) {
  std::size_t lines = (n + 15) / 16;
  // One spare byte: the digits of a byte are copied four at a time.
  return lines * (indent + 79) + indent + 1;
}

namespace {

// Writes the eight hexadecimal digits of a line's offset.
inline char* putOffset(char* o, std::uint32_t off) {
  for (int shift = 24; shift >= 0; shift -= 8, o += 2)
    std::memcpy(o, kHex.triples[(off >> shift) & 0xff], 2);
  return o;
}

// Writes one line of up to 16 bytes, without its indentation.
char* hexLine(const unsigned char* line, std::size_t n, std::uint32_t off, char* o) {
  o = putOffset(o, off);
  *o++ = ' ';
  *o++ = ' ';
  if (n == 16) {
    for (std::size_t i = 0; i < 8; ++i, o += 3)
      std::memcpy(o, kHex.triples[line[i]], 4);
    *o++ = ' ';
    for (std::size_t i = 8; i < 16; ++i, o += 3)
      std::memcpy(o, kHex.triples[line[i]], 4);
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::memcpy(o, kHex.triples[line[i]], 4);
      } else {
        std::memcpy(o, "    ", 4);
      }
      o += 3;
      if (i == 7) *o++ = ' ';
    }
  }
  *o++ = ' ';
  *o++ = '|';
  for (std::size_t i = 0; i < n; ++i)
    *o++ = kHex.shown[line[i]];
  *o++ = '|';
  *o++ = '\n';
  return o;
}

#if defined(__x86_64__) || defined(__i386__)
// Shuffle masks that spread the 32 digits of a line's 16 bytes (the digits
// of bytes 0-7 in one register, of bytes 8-15 in another) over the 48 bytes
// "hh hh hh hh hh hh hh hh  hh hh hh hh hh hh hh h": per 16-byte piece, the
// index to take from each register (0x80: none) and the blanks.
struct HexShuffles {
  unsigned char low[3][16];
  unsigned char high[3][16];
  unsigned char blanks[3][16];
  constexpr HexShuffles() : low(), high(), blanks() {
    for (int q = 0; q < 48; ++q) {
      const int piece = q / 16, at = q % 16;
      low[piece][at] = high[piece][at] = 0x80;
      blanks[piece][at] = 0;
      const bool inLow = q < 24;
      const int r = inLow ? q : q - 25;
      if (q == 24 || r % 3 == 2) {
        blanks[piece][at] = ' ';
      } else if (inLow) {
        low[piece][at] = static_cast<unsigned char>(2 * (r / 3) + r % 3);
      } else {
        high[piece][at] = static_cast<unsigned char>(2 * (r / 3) + r % 3);
      }
    }
  }
};
constexpr HexShuffles kShuffles;

// What every line of a hex dump made with byte shuffles uses, in registers.
struct HexLineKit {
  __m128i digits, nibble, control, del, dots;
  __m128i low[3], high[3], blanks[3];
  __m128i ind16;  // an indentation of up to 16 bytes, stored whole
  bool shortInd;
};

// Writes the line of the 16 bytes in `v` (of which the first `keep` are the
// dump's, the rest padding) after `ind`, at the offset whose eight digits
// `offset` holds; returns the end of the line. A line may write up to 79
// bytes after its indentation, as a full line has.
__attribute__((target("ssse3"), always_inline)) inline char* hexLineSsse3(
    const HexLineKit& k, __m128i v, std::size_t keep, std::uint64_t offset, std::string_view ind,
    char* o) {
  if (k.shortInd) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), k.ind16);
  } else {
    std::memcpy(o, ind.data(), ind.size());
  }
  o += ind.size();
  const __m128i hi = _mm_shuffle_epi8(k.digits, _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble));
  const __m128i lo = _mm_shuffle_epi8(k.digits, _mm_and_si128(v, k.nibble));
  const __m128i first = _mm_unpacklo_epi8(hi, lo);   // digits of bytes 0-7
  const __m128i second = _mm_unpackhi_epi8(hi, lo);  // digits of bytes 8-15
  __m128i pieces[3] = {_mm_or_si128(_mm_shuffle_epi8(first, k.low[0]), k.blanks[0]),
                       _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, k.low[1]),
                                                 _mm_shuffle_epi8(second, k.high[1])),
                                    k.blanks[1]),
                       _mm_or_si128(_mm_shuffle_epi8(second, k.high[2]), k.blanks[2])};
  if (keep < 16) {
    // Blanks from the first missing byte's digits on (the digits of byte i
    // start at 3i, one further from the ninth byte on).
    const auto blank = static_cast<char>(3 * keep + (keep >= 8 ? 1 : 0));
    const __m128i spaces = _mm_set1_epi8(' ');
    for (int p = 0; p < 3; ++p) {
      const __m128i at =
          _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                       _mm_set1_epi8(static_cast<char>(16 * p)));
      const __m128i kept = _mm_cmplt_epi8(at, _mm_set1_epi8(blank));
      pieces[p] = _mm_or_si128(_mm_and_si128(kept, pieces[p]), _mm_andnot_si128(kept, spaces));
    }
  }
  std::memcpy(o, &offset, sizeof offset);
  o += sizeof offset;
  o[0] = ' ';
  o[1] = ' ';
  char* h = o + 2;
  for (int p = 0; p < 3; ++p)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 16 * p), pieces[p]);
  h[48] = ' ';
  h[49] = ' ';
  h[50] = '|';
  // Printable ASCII as it is, everything else as a point (signed
  // comparisons: bytes from 0x80 up are negative).
  const __m128i shown = _mm_and_si128(_mm_cmpgt_epi8(v, k.control), _mm_cmplt_epi8(v, k.del));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 51),
                   _mm_or_si128(_mm_and_si128(shown, v), _mm_andnot_si128(shown, k.dots)));
  h[51 + keep] = '|';
  h[52 + keep] = '\n';
  return h + 53 + keep;
}

// Writes the lines of the `n` bytes at `bytes`, the first at offset 0,
// every one after `ind`, with byte shuffles; returns the end of the output.
// A last line shorter than 16 bytes is made from its bytes padded with
// zeros and then cut.
__attribute__((target("ssse3"))) char* hexLinesSsse3(const unsigned char* bytes, std::size_t n,
                                                     std::string_view ind, char* o) {
  HexLineKit k;
  k.digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>("0123456789abcdef"));
  k.nibble = _mm_set1_epi8(0x0f);
  k.control = _mm_set1_epi8(0x1f);
  k.del = _mm_set1_epi8(0x7f);
  k.dots = _mm_set1_epi8('.');
  for (int i = 0; i < 3; ++i) {
    k.low[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffles.low[i]));
    k.high[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffles.high[i]));
    k.blanks[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffles.blanks[i]));
  }
  // The line then overwrites what follows the indentation: no call inside
  // the loop.
  char shortInd[16] = {};
  k.shortInd = ind.size() <= sizeof shortInd;
  if (k.shortInd && !ind.empty()) std::memcpy(shortInd, ind.data(), ind.size());
  k.ind16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shortInd));
  // The offset's eight digits, of which only the last but one changes from
  // one line to the next but at every 256 bytes (lines start at multiples
  // of 16).
  // Kept in a register as one word (a byte stored into a buffer that is
  // then read whole stalls the load).
  static_assert(std::endian::native == std::endian::little);
  const auto offsetWord = [](std::uint32_t at) {
    char text[8];
    putOffset(text, at);
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    return word;
  };
  constexpr int kSecondLastDigit = 48;  // the bit where byte 6 starts
  std::uint32_t off = 0;
  std::uint64_t offset = offsetWord(off);
  const auto nextOffset = [&] {
    off += 16;
    if ((off & 0xff) == 0) {
      offset = offsetWord(off);
    } else {
      const auto digit = static_cast<unsigned char>("0123456789abcdef"[(off >> 4) & 0xf]);
      offset = (offset & ~(std::uint64_t{0xff} << kSecondLastDigit)) |
               (std::uint64_t{digit} << kSecondLastDigit);
    }
  };
  const std::size_t lines = n / 16;
  for (std::size_t l = 0; l < lines; ++l, nextOffset()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * l));
    o = hexLineSsse3(k, v, 16, offset, ind, o);
  }
  if (const std::size_t rest = n % 16; rest != 0) {
    alignas(16) unsigned char last[16] = {};
    std::memcpy(last, bytes + 16 * lines, rest);
    o = hexLineSsse3(k, _mm_load_si128(reinterpret_cast<const __m128i*>(last)), rest, offset, ind,
                     o);
  }
  return o;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

std::size_t hexDumpInto(std::string_view buf, std::string_view ind, char* out) {
  char* o = out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
  std::size_t off = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (hasSsse3()) {
    o = hexLinesSsse3(bytes, buf.size(), ind, o);
    off = buf.size();
  }
#endif
  for (; off < buf.size(); off += 16) {
    if (!ind.empty()) {
      std::memcpy(o, ind.data(), ind.size());
      o += ind.size();
    }
    o = hexLine(bytes + off, std::min<std::size_t>(16, buf.size() - off),
                static_cast<std::uint32_t>(off), o);
  }
  if (!buf.empty() && !ind.empty()) {
    std::memcpy(o, ind.data(), ind.size());
    o += ind.size();
  }
  return static_cast<std::size_t>(o - out);
}

std::string hexDump(std::string_view buf, std::string_view ind) {
  std::string out(hexDumpSize(buf.size(), ind.size()), '\0');
  out.resize(hexDumpInto(buf, ind, out.data()));
  return out;
}

// ---- pointer chains ----------------------------------------------------------------

pointerWalk walkPointers(const reflect::Value& v, pointerMap& pointers, std::intptr_t depth) {
  std::erase_if(pointers, [&](const auto& kv) { return kv.second >= depth; });
  pointerWalk w;
  w.ve = v;
  while (w.ve.kind() == reflect::Kind::Ptr) {
    if (w.ve.IsNil()) {
      w.nilFound = true;
      break;
    }
    std::uintptr_t addr = w.ve.Pointer();
    w.pointerChain.push_back(addr);
    // A value held inside the pointer's own storage (an optional's) shares
    // its address with what encloses it, and is no cycle.
    if (!w.ve.type()->ops().deref_inside) {
      if (pointers.contains(addr)) {
        w.cycleFound = true;
        break;
      }
      pointers[addr] = depth;
    }
    w.ve = w.ve.Elem();
    ++w.indirects;
    if (w.ve.kind() == reflect::Kind::Interface) {
      if (w.ve.IsNil()) {
        w.nilFound = true;
        break;
      }
      w.ve = w.ve.Elem();
    }
  }
  return w;
}

// ---- methods ---------------------------------------------------------------------

void catchPanic(Writer& w, const std::exception_ptr& e) {
  std::optional<std::string> text = strfmt::ThrownText(e);
  if (!text) return;
  w.Write(panicBytes);
  w.Write(*text);
  w.Write(closeParenBytes);
}

namespace {

// Writes the text of a print method, `text()`, as handleMethods does: alone,
// or between parentheses when the walk goes on (ContinueOnMethod). True when
// the value is completely printed.
template <class Text>
bool writeMethodText(const ConfigState& cs, Writer& w, Text text) {
  try {
    if (!cs.ContinueOnMethod) {
      w.Write(text());
      return true;
    }
    w.Write(openParenBytes);
    w.Write(text());
    w.Write(closeParenBytes);
    w.Write(spaceBytes);
    return false;
  } catch (...) {
    catchPanic(w, std::current_exception());
    return false;
  }
}

}  // namespace

bool handleMethods(const ConfigState& cs, Writer& w, reflect::Value v, std::string* scratch) {
  // Most types declare neither method, for values nor for references: then
  // there is nothing to look up.
  const reflect::Type* t = v.type();
  if (withoutPrintMethods(t)) return false;
  // A type whose only print method is a value String method (a time point):
  // every way below of reaching the method calls that one on the value's
  // storage, so it is called directly.
  const reflect::TypeOps& ops = t->ops();
  if (ops.string_value != nullptr && ops.error_value == nullptr && ops.error_ref == nullptr) {
    if (ops.string_append != nullptr && scratch != nullptr) {
      return writeMethodText(cs, w, [&]() -> std::string_view {
        scratch->clear();
        ops.string_append(v.storage(), *scratch);
        return *scratch;
      });
    }
    return writeMethodText(cs, w, [&] { return ops.string_value(v.storage()); });
  }
  reflect::Value keep1, keep2;
  if (!v.CanInterface()) v = unsafeReflectValue(v, keep1);
  if (!cs.DisablePointerMethods && !v.CanAddr()) v = unsafeReflectValue(v, keep2);
  if (v.CanAddr()) v = v.Addr();
  reflect::AnyRef d = v.Interface();
  if (!d) return false;
  reflect::Method m;
  if (reflect::HasMethod(d, reflect::Method::Error)) {
    m = reflect::Method::Error;
  } else if (reflect::HasMethod(d, reflect::Method::String)) {
    m = reflect::Method::String;
  } else {
    return false;
  }
  return writeMethodText(cs, w, [&] { return reflect::CallMethod(d, m); });
}

}  // namespace blurt::internal

// ---- map key ordering ------------------------------------------------------------

namespace blurt::internal {

namespace {

// The dynamic value of a key, also for keys reached through a non-public
// field: the sort only reads them.
reflect::AnyRef keyValue(const reflect::Value& v, reflect::Value& keep) {
  if (v.CanInterface()) return v.Interface();
  return unsafeReflectValue(v, keep).Interface();
}

}  // namespace

bool canSortSimply(reflect::Kind kind) {
  using reflect::Kind;
  switch (kind) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
    case Kind::Float32:
    case Kind::Float64:
    case Kind::Array:
    case Kind::String:
      return true;
    default:
      return false;
  }
}

bool valueSortLess(const reflect::Value& a, const reflect::Value& b) {
  using reflect::Kind;
  switch (a.kind()) {
    case Kind::Bool:
      return !a.Bool() && b.Bool();
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return a.Int() < b.Int();
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      return a.Uint() < b.Uint();
    case Kind::Float32:
    case Kind::Float64:
      return a.Float() < b.Float();
    case Kind::String:
      return a.Str() < b.Str();
    case Kind::Array: {
      std::size_t n = a.Len();
      for (std::size_t i = 0; i < n; ++i) {
        reflect::Value ea = a.Index(i);
        reflect::Value eb = b.Index(i);
        reflect::Value ka, kb;
        if (reflect::Equal(keyValue(ea, ka), keyValue(eb, kb))) continue;
        return valueSortLess(ea, eb);
      }
      return false;
    }
    default:
      return false;
  }
}

namespace {

// The modules' module-level Sprintf("%#v", key), when the formatter is
// linked in; null otherwise.
std::string (*blurtKeyText)(reflect::AnyRef) = nullptr;

}  // namespace

void setBlurtKeyText(std::string (*fn)(reflect::AnyRef)) {
  blurtKeyText = fn;
}

valuesSorter newValuesSorter(std::vector<reflect::Value>& values, const ConfigState& cs) {
  valuesSorter vs{values, std::nullopt, &cs};
  if (canSortSimply(values[0].kind())) return vs;
  if (!cs.DisableMethods) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const reflect::Value& v : values) {
      strfmt::StringWriter b;
      if (!handleMethods(cs, b, v)) {
        texts.clear();
        break;
      }
      texts.push_back(b.take());
    }
    if (!texts.empty()) vs.strings = std::move(texts);
  }
  if (!vs.strings && cs.BlurtKeys && blurtKeyText != nullptr) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const reflect::Value& v : values) {
      reflect::Value keep;
      texts.push_back(blurtKeyText(keyValue(v, keep)));
    }
    vs.strings = std::move(texts);
  }
  return vs;
}

std::size_t valuesSorter::Len() const {
  return values.size();
}

bool valuesSorter::Less(std::size_t i, std::size_t j) const {
  if (strings) return (*strings)[i] < (*strings)[j];
  return valueSortLess(values[i], values[j]);
}

void valuesSorter::Swap(std::size_t i, std::size_t j) {
  std::swap(values[i], values[j]);
  if (strings) std::swap((*strings)[i], (*strings)[j]);
}

namespace {

// A comparison sort through Len, Less and Swap only. Heapsort stays within
// bounds and ends whatever the comparisons say (NaN keys compare neither
// way); short sequences use insertion sort.
void siftDown(valuesSorter& s, std::size_t root, std::size_t end) {
  for (;;) {
    std::size_t child = 2 * root + 1;
    if (child >= end) return;
    if (child + 1 < end && s.Less(child, child + 1)) ++child;
    if (!s.Less(root, child)) return;
    s.Swap(root, child);
    root = child;
  }
}

void sortByLess(valuesSorter& s) {
  std::size_t n = s.Len();
  if (n <= 12) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && s.Less(j, j - 1); --j)
        s.Swap(j, j - 1);
    }
    return;
  }
  for (std::size_t i = n / 2; i-- > 0;)
    siftDown(s, i, n);
  for (std::size_t end = n - 1; end > 0; --end) {
    s.Swap(0, end);
    siftDown(s, 0, end);
  }
}

}  // namespace

void sortValues(std::vector<reflect::Value>& values, const ConfigState& cs) {
  if (values.empty()) return;
  valuesSorter s = newValuesSorter(values, cs);
  sortByLess(s);
}

}  // namespace blurt::internal
