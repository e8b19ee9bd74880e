/*
 * Tests the text helpers the formatter builds on: quoting strings and single characters, choosing
 * backquotes, decoding and counting UTF-8, formatting floats by format letter and precision, and
 * classifying characters as printable. Each test runs a table of inputs against expected output
 * under SCOPED_TRACE, so a failure names its row.
 */
#include "strfmt/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace strfmt {
namespace {

TEST(QuoteTest, EscapesByCharacterClass) {
  struct Case {
    std::string in;
    std::string want;
    bool ascii_only;
  };
  const Case cases[] = {
      {"", R"("")", false},
      {"a\"b\\\n", R"("a\"b\\\n")", false},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")", false},
      {std::string("\x00\x1f", 2), R"("\x00\x1f")", false},
      {"\xff", R"("\xff")", false},
      {"\xc3", R"("\xc3")", false},                          // cut short
      {"\xc0\xaf", R"("\xc0\xaf")", false},                  // over-long
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", false},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", false},  // above U+10FFFF
      {"\u00e9", "\"\u00e9\"", false},
      {"\u00a0", R"("\u00a0")", false},
      {"\x7f", R"("\u007f")", false},
      {"\u200b", R"("\u200b")", false},  // format character
      {"\U0001F600", "\"\U0001F600\"", false},
      {"\U000E0001", R"("\U000e0001")", false},
      {"\uFFFD", "\"\uFFFD\"", false},
      {"\u00e9\U0001F600", R"("\u00e9\U0001f600")", true},
      {"a'b", R"("a'b")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got;
    AppendQuoted(got, c.in, c.ascii_only);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(Quote("x\ty"), R"("x\ty")");
}

// Inside single quotes the apostrophe is escaped and the double quote is not. A surrogate, or a
// value above U+10FFFF, is written as U+FFFD.
TEST(QuoteTest, QuotesSingleCharacters) {
  struct Case {
    char32_t r;
    std::string want;
  };
  const Case cases[] = {
      {U'x', "'x'"},      {U'\'', R"('\'')"},   {U'"', R"('"')"},
      {U'\n', R"('\n')"}, {0xD800, "'\uFFFD'"}, {0x110000, "'\uFFFD'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got;
    AppendQuotedRune(got, c.r);
    EXPECT_EQ(got, c.want);
  }
}

// Tab, blank and printable non-ASCII are allowed. A backquote, a newline, U+007F, an invalid byte
// or U+FEFF rules the string out.
TEST(QuoteTest, BackquotesOnlyPlainSingleLines) {
  EXPECT_TRUE(CanBackquote("abc\tdef \u00e9"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\x7f"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\uFEFF"));
}

// An empty input gives kRuneError with size 0. An invalid start byte, a short sequence or an
// over-long form gives kRuneError with size 1, so a caller that steps by size still advances.
TEST(RuneTest, DecodesAndCountsUtf8) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t size;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\u00e9", 0xE9, 2},
      {"\u20ac", 0x20AC, 3},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},
      {"\xe0\x80\x80", kRuneError, 1},
      {"\xf8\x88\x80\x80\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.size, c.size);
  }
  // The invalid byte counts as one character: h, é, the bad byte and the emoji make 4.
  EXPECT_EQ(RuneCount("h\u00e9\xff\U0001F600"), 4u);
  std::string s;
  // A surrogate cannot be encoded, so AppendRune writes U+FFFD instead.
  AppendRune(s, 0xDFFF);
  EXPECT_EQ(s, "\uFFFD");
}

// prec -1 asks for the shortest form for the given bits. At 32 bits, 0.1 is written 0.1, but the
// same float widened to a double and written at 64 bits needs 0.10000000149011612. Rounding is
// half to even: 2.5 with 'f' and precision 0 gives 2, and 0.125 with 2 digits gives 0.12.
TEST(FloatTest, FormatsByFormatAndPrecision) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    char fmt;
    int prec;
    int bits;
    std::string want;
  };
  const Case cases[] = {
      // Shortest %g: exponent form below 1e-4 and from 1e6 up.
      {1e21, 'g', -1, 64, "1e+21"},
      {123456789, 'g', -1, 64, "1.23456789e+08"},
      {100000, 'g', -1, 64, "100000"},
      {999999, 'g', -1, 64, "999999"},
      {1e6, 'g', -1, 64, "1e+06"},
      {123456.7, 'g', -1, 64, "123456.7"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00001, 'g', -1, 64, "1e-05"},
      {1.5e-7, 'g', -1, 64, "1.5e-07"},
      {1e100, 'g', -1, 64, "1e+100"},
      {0, 'g', -1, 64, "0"},
      {-0.0, 'g', -1, 64, "-0"},
      {0.1, 'g', -1, 32, "0.1"},
      {0.1, 'g', -1, 64, "0.1"},
      {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
      {kNaN, 'g', -1, 64, "NaN"},
      {kInf, 'g', -1, 64, "+Inf"},
      {-kInf, 'e', 3, 64, "-Inf"},
      // Fixed precisions.
      {1234, 'g', 3, 64, "1.23e+03"},
      {0.00001234, 'g', 3, 64, "1.23e-05"},
      {100, 'g', 5, 64, "100"},
      {1.5, 'g', 0, 64, "2"},
      {0, 'g', 3, 64, "0"},
      {12345.678, 'e', 2, 64, "1.23e+04"},
      {1, 'e', 6, 64, "1.000000e+00"},
      {1, 'E', -1, 64, "1E+00"},
      {0, 'e', 2, 64, "0.00e+00"},
      {2.5, 'f', 0, 64, "2"},
      {0.125, 'f', 2, 64, "0.12"},
      {-3.14159, 'f', 3, 64, "-3.142"},
      {1e21, 'f', -1, 64, "1000000000000000000000"},
      {0.0001, 'f', -1, 64, "0.0001"},
      {1e-3, 'f', 6, 64, "0.001000"},
      // Binary and hexadecimal exponents.
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {1, 'b', -1, 32, "8388608p-23"},
      {1, 'x', -1, 64, "0x1p+00"},
      {3.5, 'x', -1, 64, "0x1.cp+01"},
      {-0.1, 'X', -1, 64, "-0X1.999999999999AP-04"},
      {1.0 / 3, 'x', 2, 64, "0x1.55p-02"},
      {0, 'x', -1, 64, "0x0p+00"},
      {1, 'x', 2, 64, "0x1.00p+00"},
  };
  // In the %b form the mantissa is followed by p and a binary exponent. 4503599627370496 is 2^52,
  // so 2^52 × 2^-52 = 1, and at 32 bits 8388608 is 2^23.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want);
  }
}

// U+0301 is a combining mark and still counts as printable. U+200B, U+2028, the private-use
// U+E000, surrogates and values above U+10FFFF do not.
TEST(PrintableTest, FollowsUnicodeClasses) {
  struct Case {
    char32_t r;
    bool want;
  };
  const Case cases[] = {
      {U' ', true},    {U'~', true},    {0x7F, false},     {0xA0, false},   {0xE9, true},
      {0x0301, true},  {0x200B, false}, {0x2028, false},   {0xE000, false}, {0xFFFD, true},
      {0x1F600, true}, {0xD800, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.r));
    EXPECT_EQ(IsPrint(c.r), c.want);
  }
}

}  // namespace
}  // namespace strfmt
