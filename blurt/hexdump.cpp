// The hexadecimal dump of byte data: 16 bytes a line, with offsets and the
// printable characters, made with byte shuffles where the processor has them.
#include "textbase/cpu.h"

#if defined(TEXTBASE_X86_DISPATCH)
#include <emmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "blurt/internal/common.h"
#include "textbase/json_block.h"

namespace blurt::internal {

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

// Writes one line of up to 16 bytes, without its indentation; with `Json`,
// escaped as the content of a JSON string. May write one byte past the end.
template <bool Json>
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
  for (std::size_t i = 0; i < n; ++i) {
    const char c = kHex.shown[line[i]];
    if constexpr (Json) {
      if (c == '"' || c == '\\') *o++ = '\\';
    }
    *o++ = c;
  }
  *o++ = '|';
  if constexpr (Json) *o++ = '\\';
  *o++ = Json ? 'n' : '\n';
  return o;
}

#if defined(TEXTBASE_X86_DISPATCH)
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
  __m128i digits, nibble, control, del, dots, quote, backslash;
  __m128i low[3], high[3], blanks[3];
  __m128i ind16;  // an indentation of up to 16 bytes, stored whole
  bool shortInd;
};

// Writes the line of the 16 bytes in `v` (of which the first `keep` are the
// dump's, the rest padding) after `ind`, at the offset whose eight digits
// `offset` holds; returns the end of the line. A line may write up to 79
// bytes after its indentation, as a full line has. With `Json`, the line
// is escaped as the content of a JSON string (`ind` has no byte to
// escape), and may write up to 32 bytes past its end.
template <bool Json>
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
  const __m128i column = _mm_or_si128(_mm_and_si128(shown, v), _mm_andnot_si128(shown, k.dots));
  if constexpr (Json) {
    // Quotes and backslashes among the kept bytes get a backslash in front.
    const unsigned escaped =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(column, k.quote), _mm_cmpeq_epi8(column, k.backslash)))) &
        ((1u << keep) - 1);
    // The end of the escaped column, less the padding it stored.
    char* e = textbase::StoreWithBackslashes(column, escaped, h + 51) - (16 - keep);
    std::memcpy(e, "|\\n", 3);
    return e + 3;
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 51), column);
    h[51 + keep] = '|';
    h[52 + keep] = '\n';
    return h + 53 + keep;
  }
}

// Writes lines [first, last) of the dump of the `n` bytes at `bytes`, every
// one after `ind`, with byte shuffles (escaped with `Json`, as hexLineSsse3
// says); returns the end of the output. A last line shorter than 16 bytes is
// made from its bytes padded with zeros and then cut. Inlined into the
// functions below, each built for its instruction set.
template <bool Json>
__attribute__((target("ssse3"), always_inline)) inline char* hexLinesWithShuffles(
    const unsigned char* bytes, std::size_t n, std::size_t first, std::size_t last,
    std::string_view ind, char* o) {
  HexLineKit k;
  k.digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>("0123456789abcdef"));
  k.nibble = _mm_set1_epi8(0x0f);
  k.control = _mm_set1_epi8(0x1f);
  k.del = _mm_set1_epi8(0x7f);
  k.dots = _mm_set1_epi8('.');
  k.quote = _mm_set1_epi8('"');
  k.backslash = _mm_set1_epi8('\\');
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
  auto off = static_cast<std::uint32_t>(16 * first);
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
  const std::size_t whole = std::min(last, n / 16);
  for (std::size_t l = first; l < whole; ++l, nextOffset()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * l));
    // The run's objects are written once and held: most stores would
    // otherwise wait for their lines to come from memory.
    if constexpr (Json) _mm_prefetch(o + 2048, _MM_HINT_T0);
    o = hexLineSsse3<Json>(k, v, 16, offset, ind, o);
  }
  if (const std::size_t rest = n % 16; rest != 0 && last > n / 16) {
    alignas(16) unsigned char padded[16] = {};
    std::memcpy(padded, bytes + 16 * whole, rest);
    o = hexLineSsse3<Json>(k, _mm_load_si128(reinterpret_cast<const __m128i*>(padded)), rest,
                           offset, ind, o);
  }
  return o;
}

template <bool Json>
__attribute__((target("ssse3"))) char* hexLinesSsse3(const unsigned char* bytes, std::size_t n,
                                                     std::size_t first, std::size_t last,
                                                     std::string_view ind, char* o) {
  return hexLinesWithShuffles<Json>(bytes, n, first, last, ind, o);
}

// The escaped lines where the processor has AVX2: the compiler then has
// the three-operand instructions, and leaves out the register copies that
// the two-operand forms need around every shuffle and comparison.
__attribute__((target("avx2"))) char* hexLinesJsonAvx2(const unsigned char* bytes, std::size_t n,
                                                       std::size_t first, std::size_t last,
                                                       std::string_view ind, char* o) {
  return hexLinesWithShuffles<true>(bytes, n, first, last, ind, o);
}
#endif

}  // namespace

namespace {

// Writes lines [first, last) of the dump of `buf`, every one after `ind`
// (escaped with `Json`); returns the end of the output.
template <bool Json>
char* hexLines(std::string_view buf, std::size_t first, std::size_t last, std::string_view ind,
               char* o) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
#if defined(TEXTBASE_X86_DISPATCH)
  if constexpr (Json) {
    if (textbase::HasAvx2()) return hexLinesJsonAvx2(bytes, buf.size(), first, last, ind, o);
  }
  if (textbase::HasSsse3()) return hexLinesSsse3<Json>(bytes, buf.size(), first, last, ind, o);
#endif
  for (std::size_t l = first; l < last; ++l) {
    if (!ind.empty()) {
      std::memcpy(o, ind.data(), ind.size());
      o += ind.size();
    }
    const std::size_t off = 16 * l;
    o = hexLine<Json>(bytes + off, std::min<std::size_t>(16, buf.size() - off),
                      static_cast<std::uint32_t>(off), o);
  }
  return o;
}

}  // namespace

std::size_t hexDumpInto(std::string_view buf, std::string_view ind, char* out) {
  char* o = hexLines<false>(buf, 0, (buf.size() + 15) / 16, ind, out);
  if (!buf.empty() && !ind.empty()) {
    std::memcpy(o, ind.data(), ind.size());
    o += ind.size();
  }
  return static_cast<std::size_t>(o - out);
}

bool hexDumpInPieces(OutputBuffer& out, std::string_view buf, std::string_view ind) {
  const std::size_t lines = (buf.size() + 15) / 16;
  // A whole line, and one spare byte (hexDumpSize's).
  const std::size_t lineText = ind.size() + 79;
  const std::size_t perPiece = (OutputBuffer::kSize - 1) / lineText;
  if (perPiece == 0) return false;
  for (std::size_t l = 0; l < lines;) {
    const std::size_t k = std::min(perPiece, lines - l);
    char* const o = out.Reserve(k * lineText + 1);
    out.Commit(static_cast<std::size_t>(hexLines<false>(buf, l, l + k, ind, o) - o));
    l += k;
  }
  return true;
}

void hexDumpToJson(Writer& sink, std::string_view buf, std::string_view ind) {
  const std::size_t lines = (buf.size() + 15) / 16;
  // The text of a whole line, and the most its escape takes: every byte of
  // its text column escaped, and its line feed as two bytes.
  const std::size_t lineText = ind.size() + 79;
  const std::size_t lineEscaped = lineText + 17;
  std::string one;
  for (std::size_t l = 0; l < lines;) {
    const strfmt::JsonRoom room = sink.ReserveJson();
    const std::size_t k = room.out == nullptr
                              ? 0
                              : std::min({lines - l, room.text / lineText,
                                          room.bytes / lineEscaped});
    if (k == 0) {
      // One line as text: the sink ends its part where it must.
      one.resize(lineText + 1);
      one.resize(static_cast<std::size_t>(hexLines<false>(buf, l, l + 1, ind, one.data()) -
                                          one.data()));
      sink.Write(one);
      ++l;
      continue;
    }
    char* const end = hexLines<true>(buf, l, l + k, ind, room.out);
    // Each line: the indentation, 63 bytes and its bytes of the dump.
    const std::size_t text =
        k * (ind.size() + 63) + std::min(buf.size(), 16 * (l + k)) - 16 * l;
    sink.CommitJson(text, static_cast<std::size_t>(end - room.out));
    l += k;
  }
}

std::string hexDump(std::string_view buf, std::string_view ind) {
  std::string out(hexDumpSize(buf.size(), ind.size()), '\0');
  out.resize(hexDumpInto(buf, ind, out.data()));
  return out;
}

}  // namespace blurt::internal
