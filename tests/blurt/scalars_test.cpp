#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"
#include "strfmt/text.h"

namespace blurt::internal {
namespace {

template <class F>
std::string Capture(F f) {
  strfmt::StringWriter w;
  f(w);
  return w.take();
}

TEST(ScalarsTest, PrintHexPtr) {
  EXPECT_EQ(Capture([](Writer& w) { printHexPtr(w, 0); }), "<nil>");
  EXPECT_EQ(Capture([](Writer& w) { printHexPtr(w, 1); }), "0x1");
  EXPECT_EQ(Capture([](Writer& w) { printHexPtr(w, 0x10000); }), "0x10000");
  EXPECT_EQ(Capture([](Writer& w) { printHexPtr(w, ~std::uintptr_t{0}); }), "0xffffffffffffffff");
}

TEST(ScalarsTest, PrintFloatUsesShortestDigits) {
  struct Case {
    double v;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {1e21, 64, "1e+21"},
      {123456789, 64, "1.23456789e+08"},
      {100000, 64, "100000"},
      {999999, 64, "999999"},
      {1e6, 64, "1e+06"},
      {-0.0, 64, "-0"},
      {0, 64, "0"},
      {std::nan(""), 64, "NaN"},
      {std::numeric_limits<double>::infinity(), 64, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 64, "-Inf"},
      {static_cast<double>(0.1f), 32, "0.1"},
      {static_cast<double>(0.1f), 64, "0.10000000149011612"},
      {0.0001, 64, "0.0001"},
      {0.00001, 64, "1e-05"},
      {1.5e-7, 64, "1.5e-07"},
      {1e100, 64, "1e+100"},
      {123456.7, 64, "123456.7"},
      {-2.5, 64, "-2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Capture([&](Writer& w) { printFloat(w, c.v, c.width); }), c.want);
  }
}

// The float printer writes its text itself from the shortest digits: it
// must give the general formatter's text for every value and width.
TEST(ScalarsTest, PrintFloatMatchesTheGeneralFormatter) {
  std::mt19937_64 rng(19);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    float narrow;
    const auto low = static_cast<std::uint32_t>(bits);
    std::memcpy(&narrow, &low, sizeof narrow);
    // And decimal values of every magnitude around the plain form's limits.
    const double decimal =
        static_cast<double>(static_cast<std::int64_t>(bits % 2000001) - 1000000) /
        std::pow(10.0, static_cast<int>(bits % 19) - 6);
    for (const double v : {any, static_cast<double>(narrow), decimal}) {
      for (const int width : {32, 64}) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << v << " width " << width);
        EXPECT_EQ(Capture([&](Writer& w) { printFloat(w, v, width); }),
                  strfmt::FormatFloat(v, 'g', -1, width));
      }
    }
  }
}

TEST(ScalarsTest, PrintComplexSignsTheImaginaryPart) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double re, im;
    std::string want;
  };
  const Case cases[] = {
      {1, 2, "(1+2i)"},     {1.5, -0.25, "(1.5-0.25i)"}, {1, std::nan(""), "(1NaNi)"},
      {1, -0.0, "(1+-0i)"}, {1, inf, "(1++Infi)"},       {0, 0, "(0+0i)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Capture([&](Writer& w) { printComplex(w, c.re, c.im, 64); }), c.want);
  }
}

TEST(ScalarsTest, QuoteEscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a\"b\\\n", "\"a\\\"b\\\\\\n\""},
      {"\xff", "\"\\xff\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\x7f", "\"\\u007f\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"", "\"\""},
      {"\a\b\f\r\t\v", "\"\\a\\b\\f\\r\\t\\v\""},
      {std::string("\x00\x1b", 2), "\"\\x00\\x1b\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // U+FFFD is printable
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // an over-long encoding
      {"\xe2\x80\x8b", "\"\\u200b\""},          // a format character
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // a tag character
      {"\xe2\x80\xa8", "\"\\u2028\""},          // a line separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quoteString(c.in), c.want);
  }
}

// Texts of printable ASCII are written between quotes without the general
// quoting; the check that decides it reads sixteen bytes at a time, so put
// each byte that needs escaping at the edges of those blocks.
TEST(ScalarsTest, QuoteFindsEscapesAnywhereInLongTexts) {
  const char specials[] = {'\x00', '\x1f', '\x7f', '\x80', '\xff', '"', '\\', '\n'};
  for (char special : specials) {
    for (std::size_t at : {0, 1, 15, 16, 17, 31, 32, 39}) {
      std::string text(40, 'a');
      text[at] = special;
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(special) << " at " << at);
      EXPECT_EQ(quoteString(text), strfmt::Quote(text));
      EXPECT_NE(quoteString(text), '"' + text + '"');
    }
  }
  const std::string printable = " !~abcdefghijklmnopqrstuvwxyz0123456789{}[]";
  EXPECT_EQ(quoteString(printable), '"' + printable + '"');
}

// Texts shorter than a block, and the rest of longer ones, are checked in
// words that overlap: every length, with the byte first, midway and last.
// The check that copies as it goes (record fields) gives the same answers,
// copies plain texts whole and writes nothing past the text.
TEST(ScalarsTest, QuoteFindsEscapesInTextsOfEveryLength) {
  const char specials[] = {'\x00', '\x1f', '\x7f', '\x80', '\xff', '"', '\\'};
  const auto copied = [](const std::string& text) {
    std::string out(text.size() + 16, '#');
    char* end = copyIfQuotesAsIs(text, out.data());
    EXPECT_EQ(out.substr(text.size()), std::string(16, '#'));
    return end == nullptr ? std::string("<needs quoting>") : std::string(out.data(), end);
  };
  for (std::size_t n = 1; n <= 40; ++n) {
    std::string plain(n, '~');
    for (std::size_t i = 0; i < n; ++i)
      plain[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(quoteString(plain), '"' + plain + '"');
    EXPECT_EQ(copied(plain), plain);
    for (char special : specials) {
      for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        std::string text = plain;
        text[at] = special;
        SCOPED_TRACE(testing::Message()
                     << "length " << n << ", byte " << static_cast<int>(special) << " at " << at);
        EXPECT_EQ(quoteString(text), strfmt::Quote(text));
        EXPECT_EQ(copied(text), "<needs quoting>");
      }
    }
  }
  EXPECT_EQ(copied(""), "");
}

// Short pieces are copied in overlapping moves: every length up to past
// the point where a plain copy takes over, nothing written past the piece.
TEST(ScalarsTest, PutBytesCopiesPiecesOfEveryLength) {
  for (std::size_t n = 0; n <= 80; ++n) {
    std::string piece(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
      piece[i] = static_cast<char>('A' + i % 58);
    std::string out(n + 16, '#');
    SCOPED_TRACE(testing::Message() << "length " << n);
    EXPECT_EQ(putBytes(out.data(), piece), out.data() + n);
    EXPECT_EQ(out, piece + std::string(16, '#'));
  }
}

TEST(ScalarsTest, HexDumpLayout) {
  EXPECT_EQ(hexDump(""), "");
  EXPECT_EQ(hexDump("hello"), "00000000  68 65 6c 6c 6f" + std::string(36, ' ') + "|hello|\n");
  std::string sixteen(16, '\x01');
  std::string line = hexDump(sixteen);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.find('|'), 60u);
  std::string seventeen = sixteen + "~";
  EXPECT_EQ(hexDump(seventeen).substr(79), "00000010  7e" + std::string(48, ' ') + "|~|\n");
}

// Full lines go through a vectorised path where the processor allows it:
// every byte value, whole and partial last lines, with and without
// indentation, against lines built one field at a time.
TEST(ScalarsTest, HexDumpMatchesLineByLineLayout) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  const auto reference = [](std::string_view buf, std::string_view ind) {
    std::string out;
    for (std::size_t off = 0; off < buf.size(); off += 16) {
      char head[32];
      std::snprintf(head, sizeof head, "%08zx  ", off);
      out += ind;
      out += head;
      std::string shown;
      for (std::size_t i = 0; i < 16; ++i) {
        if (off + i < buf.size()) {
          const auto c = static_cast<unsigned char>(buf[off + i]);
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02x ", c);
          out += hex;
          shown += c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
        } else {
          out += "   ";
        }
        if (i == 7) out += ' ';
      }
      out += " |" + shown + "|\n";
    }
    if (!buf.empty()) out += ind;
    return out;
  };
  const std::string deep(20, ' ');
  for (std::string_view ind :
       {std::string_view(""), std::string_view("   "), std::string_view(deep)}) {
    // A last line of every length, and longer dumps.
    std::vector<std::size_t> sizes = {31, 250, 256};
    for (std::size_t n = 1; n <= 17; ++n)
      sizes.push_back(n);
    for (std::size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << "indent " << ind.size() << ", " << n << " bytes");
      const std::string_view buf = std::string_view(all).substr(256 - n);
      EXPECT_EQ(hexDump(buf, ind), reference(buf, ind));
    }
  }
}

// A hex dump longer than the printer's buffer goes to the sink in pieces of
// whole lines, never made whole first, with the same text: pieces that end
// on every kind of line, indentations short, long and of tabs, a cap.
TEST(ScalarsTest, LongHexDumpsGoOutInPiecesWithTheSameText) {
  // Records what reaches it and the largest single write.
  class Sink final : public Writer {
   public:
    void Write(std::string_view s) override {
      text += s;
      largest = std::max(largest, s.size());
    }
    std::string text;
    std::size_t largest = 0;
  };
  std::string bytes(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : bytes)
    c = static_cast<char>(random());
  bytes[100] = '"';
  bytes[101] = '\\';
  struct Case {
    std::string unit;
    std::size_t size;
    int maxBytes;
  };
  const std::vector<Case> cases = {
      {" ", 13104, 0},      // 819 lines: one piece of a one-space indentation
      {" ", 13105, 0},      // and one byte on a line of its own
      {" ", 26208 + 7, 0},  // two pieces and a short line
      {"\t\t", 40000, 0},
      {std::string(300, ' '), 100000, 0},
      {" ", 3 << 20, 0},
      {" ", 3 << 20, 70001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit of " << c.unit.size() << ", " << c.size << " bytes");
    const std::vector<std::uint8_t> value(bytes.begin(),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(c.size));
    ConfigState cs;
    cs.Indent = c.unit;
    cs.MaxBytes = c.maxBytes;
    Sink sink;
    cs.Fdump(sink, value);
    const std::size_t shown = c.maxBytes > 0 ? static_cast<std::size_t>(c.maxBytes) : c.size;
    std::string want = "([]uint8) (len=" + std::to_string(c.size) +
                       " cap=" + std::to_string(value.capacity()) + ") {\n";
    std::string lines = hexDump(std::string_view(bytes).substr(0, shown), c.unit);
    lines.resize(lines.size() - c.unit.size());
    want += lines;
    if (shown < c.size) {
      want += c.unit + "<" + std::to_string(c.size - shown) +
              (c.size - shown == 1 ? " byte" : " bytes") + " left out>\n";
    }
    want += "}\n";
    EXPECT_EQ(sink.text, want);
    EXPECT_LE(sink.largest, OutputBuffer::kSize);
  }
}

}  // namespace
}  // namespace blurt::internal
