#include "textbase/utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace textbase {
namespace {

// Shows bytes as hexadecimal in failure messages.
std::string Hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

struct SequenceCase {
  std::string_view bytes;
  std::size_t length;  // of the sequence at the front; 0 for none
  bool cut_short;
  char32_t value;  // what DecodeUtf8 reads
};

TEST(Utf8Test, SequencesAtTheEdgesOfWellFormed) {
  const SequenceCase cases[] = {
      {"", 0, false, kReplacementChar},
      {"A", 1, false, U'A'},
      {std::string_view("\0", 1), 1, false, 0},
      {"\x7F", 1, false, 0x7F},
      {"\x80", 0, false, kReplacementChar},  // stray continuation byte
      {"\xBF", 0, false, kReplacementChar},
      {"\xC0\x80", 0, false, kReplacementChar},  // over-long NUL
      {"\xC1\xBF", 0, false, kReplacementChar},  // over-long U+007F
      {"\xC2\x80", 2, false, 0x80},
      {"\xDF\xBF", 2, false, 0x7FF},
      {"\xC2", 0, true, kReplacementChar},
      {"\xC2\x41", 0, false, kReplacementChar},
      {"\xC2\xC0", 0, false, kReplacementChar},
      {"\xE0\x9F\xBF", 0, false, kReplacementChar},  // over-long U+07FF
      {"\xE0\xA0\x80", 3, false, 0x800},
      {"\xE0\x80", 0, false, kReplacementChar},  // cut, but already over-long
      {"\xE0\xA0", 0, true, kReplacementChar},
      {"\xE2\x82\xAC", 3, false, 0x20AC},
      {"\xE2\x82", 0, true, kReplacementChar},
      {"\xE2", 0, true, kReplacementChar},
      {"\xE2\x28\xA1", 0, false, kReplacementChar},
      {"\xE2\x82\x28", 0, false, kReplacementChar},
      {"\xED\x9F\xBF", 3, false, 0xD7FF},
      {"\xED\xA0\x80", 0, false, kReplacementChar},  // U+D800
      {"\xED\xBF\xBF", 0, false, kReplacementChar},  // U+DFFF
      {"\xED\xA0", 0, false, kReplacementChar},
      {"\xEE\x80\x80", 3, false, 0xE000},
      {"\xEF\xBF\xBF", 3, false, 0xFFFF},
      {"\xF0\x8F\xBF\xBF", 0, false, kReplacementChar},  // over-long U+FFFF
      {"\xF0\x90\x80\x80", 4, false, 0x10000},
      {"\xF0\x9F\x98\x80", 4, false, 0x1F600},
      {"\xF0\x9F\x98", 0, true, kReplacementChar},
      {"\xF0\x9F", 0, true, kReplacementChar},
      {"\xF0\x9F\x98\x41", 0, false, kReplacementChar},
      {"\xF4\x8F\xBF\xBF", 4, false, 0x10FFFF},
      {"\xF4\x90\x80\x80", 0, false, kReplacementChar},  // U+110000
      {"\xF4\x8F\xBF", 0, true, kReplacementChar},
      {"\xF5\x80\x80\x80", 0, false, kReplacementChar},
      {"\xF8\x88\x80\x80\x80", 0, false, kReplacementChar},
      {"\xFF", 0, false, kReplacementChar},
      {"\xC3\xA9tail", 2, false, 0xE9},  // only the front sequence counts
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    bool cut = false;
    EXPECT_EQ(Utf8SequenceLength(c.bytes, &cut), c.length);
    EXPECT_EQ(cut, c.cut_short);
    const DecodedRune r = DecodeUtf8(c.bytes);
    EXPECT_EQ(static_cast<std::uint32_t>(r.value), static_cast<std::uint32_t>(c.value));
    EXPECT_EQ(r.size, c.bytes.empty() ? 0 : (c.length == 0 ? 1 : c.length));
  }
}

struct EncodeCase {
  char32_t value;
  std::string_view bytes;
};

TEST(Utf8Test, EncodesEachLengthAndReplacesWhatUtf8CannotHold) {
  const EncodeCase cases[] = {
      {0, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.value));
    std::string out = "x";
    AppendUtf8(out, c.value);
    EXPECT_EQ(Hex(out), Hex("x" + std::string(c.bytes)));
  }
}

// Every code point against utf8proc: the same bytes, read back whole.
TEST(Utf8Test, EveryCodePointMatchesAnIndependentEncoderAndReadsBack) {
  for (char32_t r = 0; r <= kMaxCodePoint; ++r) {
    if (IsSurrogate(r)) continue;
    char ours[kMaxUtf8Bytes];
    const std::size_t n = EncodeUtf8(r, ours);
    utf8proc_uint8_t theirs[4];
    const auto m = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), theirs);
    ASSERT_EQ(n, static_cast<std::size_t>(m)) << static_cast<std::uint32_t>(r);
    ASSERT_EQ(std::memcmp(ours, theirs, n), 0) << static_cast<std::uint32_t>(r);
    const DecodedRune back = DecodeUtf8(std::string_view(ours, n));
    ASSERT_EQ(back.size, n) << static_cast<std::uint32_t>(r);
    ASSERT_EQ(static_cast<std::uint32_t>(back.value), static_cast<std::uint32_t>(r));
  }
}

// The reading of every one- to three-byte string, and of many four-byte
// ones, against utf8proc's, which refuses exactly what is not well-formed.
TEST(Utf8Test, ReadingMatchesAnIndependentReader) {
  const auto check = [](const unsigned char* s, std::size_t n) {
    utf8proc_int32_t cp = 0;
    const auto m = utf8proc_iterate(s, static_cast<utf8proc_ssize_t>(n), &cp);
    const DecodedRune r = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), n));
    if (m < 1) {
      return r.value == kReplacementChar && r.size == 1 &&
             Utf8SequenceLength(s, n) == (s[0] < 0x80 ? 1u : 0u);
    }
    return r.size == static_cast<std::size_t>(m) && r.value == static_cast<char32_t>(cp);
  };
  unsigned char s[4];
  // Leads below 0x7F read the same as 0x7F: one ASCII byte.
  for (std::uint32_t v = 0x7F0000; v < (1u << 24); ++v) {
    s[0] = static_cast<unsigned char>(v >> 16);
    s[1] = static_cast<unsigned char>(v >> 8);
    s[2] = static_cast<unsigned char>(v);
    for (std::size_t n = 1; n <= 3; ++n) {
      if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue;  // shorter: once each
      ASSERT_TRUE(check(s, n)) << Hex(std::string_view(reinterpret_cast<char*>(s), n));
    }
  }
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> lead(0xF0, 0xF4);
  std::uniform_int_distribution<int> byte(0x70, 0xC0);  // mostly near the continuation range
  for (int k = 0; k < 1 << 20; ++k) {
    s[0] = static_cast<unsigned char>(lead(gen));
    for (int j = 1; j < 4; ++j)
      s[j] = static_cast<unsigned char>(byte(gen));
    ASSERT_TRUE(check(s, 4)) << Hex(std::string_view(reinterpret_cast<char*>(s), 4));
  }
}

struct ValidCase {
  std::string bytes;
  bool valid;
};

TEST(Utf8Test, ChecksWholeTextsAcrossWordBoundaries) {
  const std::string ascii = "abcdefghijklmnopqrstuvwxyz012345";  // four words
  std::vector<ValidCase> cases = {
      {"", true},
      {ascii, true},
      {ascii + "\xE2\x82\xAC" + ascii, true},
      {"\xF4\x8F\xBF\xBF", true},
      {ascii + "\xF4\x90\x80\x80", false},
      {ascii + "\xED\xA0\x80" + ascii, false},
      {ascii + "\xE2\x82", false},  // cut short at the very end
      {"\xC0\x80" + ascii, false},
  };
  // A bad byte at every position of a long ASCII run, and a good sequence
  // straddling every word boundary.
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    cases.push_back({ascii.substr(0, at) + "\xFF" + ascii.substr(at), false});
    cases.push_back({ascii.substr(0, at) + "\x80" + ascii.substr(at), false});
    cases.push_back({ascii.substr(0, at) + "\xF0\x9F\x98\x80" + ascii.substr(at), true});
  }
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  }
}

TEST(Utf8Test, ACutStepsBackToTheStartOfTheCharacterItFallsIn) {
  // "a", then a two-, a three- and a four-byte character: a at 0, é at 1-2,
  // the euro sign at 3-5, the emoji at 6-9.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    std::string_view s;
    std::size_t pos;
    std::size_t want;
  };
  const Case cases[] = {
      {text, 0, 0},
      {text, 1, 1},
      {text, 2, 1},
      {text, 3, 3},
      {text, 4, 3},
      {text, 5, 3},
      {text, 6, 6},
      {text, 7, 6},
      {text, 9, 6},
      {text, 10, 10},
      {text, 99, 99},
      // Stray continuation bytes: never more than three steps, never below 0.
      {"\x80\x80", 1, 0},
      {"a\x80\x80\x80\x80\x80", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(std::string(c.s)) + " at " + std::to_string(c.pos));
    EXPECT_EQ(CharBoundaryAtOrBefore(c.s, c.pos), c.want);
  }
}

}  // namespace
}  // namespace textbase
