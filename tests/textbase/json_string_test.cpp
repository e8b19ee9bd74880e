#include "textbase/json_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "textbase/utf8.h"

namespace textbase {
namespace {

// One input together with its expected output under each policy, quotes included.
struct StringCase {
  std::string_view text;
  std::string_view replaced;  // with InvalidUtf8::kReplace
  std::string_view escaped;   // with InvalidUtf8::kEscapeByte
};

TEST(JsonStringTest, WritesEachKindOfByteUnderEachPolicy) {
  const StringCase cases[] = {
      {"", R"("")", R"("")"},
      {"plain text, DEL \x7F and ~", "\"plain text, DEL \x7F and ~\"",
       "\"plain text, DEL \x7F and ~\""},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1F\x0B", 4), R"("\u0000\u0001\u001f\u000b")",
       R"("\u0000\u0001\u001f\u000b")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\"", R"("a\udcffb")"},
      {"\x80", "\"\xEF\xBF\xBD\"", R"("\udc80")"},
      // Over-long, surrogate and above U+10FFFF: one for each byte.
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\udcc0\udcaf")"},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\udced\udca0\udc80")"},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       R"("\udcf4\udc90\udc80\udc80")"},
      // Cut short at the end, then a well-formed sequence after a bad one.
      {"ok\xE2\x82", "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("ok\udce2\udc82")"},
      {"\xE2\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\"", "\"\\udce2\xC3\xA9\""},
      // Specials past the first blocks.
      {"0123456789abcdef0123456789abcdef\"\n\xFF",
       "\"0123456789abcdef0123456789abcdef\\\"\\n\xEF\xBF\xBD\"",
       R"("0123456789abcdef0123456789abcdef\"\n\udcff")"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from "[" shows that the writer appends to what is already there instead of
    // replacing it.
    std::string out = "[";
    AppendJsonString(out, c.text, InvalidUtf8::kReplace);
    EXPECT_EQ(out, "[" + std::string(c.replaced));
    out = "[";
    AppendJsonString(out, c.text, InvalidUtf8::kEscapeByte);
    EXPECT_EQ(out, "[" + std::string(c.escaped));
  }
}

// A byte at a time, the plain way: what the fast writer must equal.
std::string ByteAtATime(std::string_view text, InvalidUtf8 invalid) {
  // ASCII goes through EscapeJsonAscii. A byte of 0x80 or above goes through DecodeUtf8: a
  // well-formed sequence is copied whole, and a byte that starts none is escaped alone, with
  // decoding resuming at the next byte.
  std::string out = "\"";
  std::size_t i = 0;
  // kMaxJsonByteEscape bounds the escape written for any single byte, so one buffer serves every
  // call.
  char esc[kMaxJsonByteEscape];
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.append(esc, EscapeJsonAscii(c, esc));
      ++i;
      continue;
    }
    const DecodedRune r = DecodeUtf8(text.substr(i));
    // Both conditions are needed because a well-formed encoding of U+FFFD also decodes to
    // kReplacementChar, but with size 3, and must be copied unchanged.
    if (r.value == kReplacementChar && r.size == 1) {
      out.append(esc, EscapeJsonInvalidByte(c, invalid, esc));
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out + "\"";
}

// Texts of plain bytes with a few of every other kind at random places.
std::string RandomText(std::mt19937& gen) {
  // Fourteen pieces: quote, backslash, control bytes, DEL, well-formed sequences of each length,
  // stray and cut-short bytes, and a space.
  static constexpr std::string_view kOthers[] = {
      "\"", "\\", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xFF", "\x80", "\xE2\x82", "\xED\xA0\x80", " "};
  std::uniform_int_distribution<int> len(0, 80);
  // Draws 0 to 13 pick a piece from kOthers, and draws 14 to 40 pick a letter, so about a third of
  // the pieces are special.
  std::uniform_int_distribution<int> kind(0, 40);
  std::string s;
  // The length counts pieces, not bytes, so a text can run past 80 bytes.
  for (int n = len(gen); n > 0; --n) {
    const int k = kind(gen);
    if (k < static_cast<int>(std::size(kOthers))) {
      s += kOthers[k];
    } else {
      s += static_cast<char>('a' + k % 26);
    }
  }
  return s;
}

TEST(JsonStringTest, MatchesAByteAtATimeWriter) {
  std::mt19937 gen(3);
  for (int k = 0; k < 5000; ++k) {
    const std::string text = RandomText(gen);
    SCOPED_TRACE(text);
    for (InvalidUtf8 invalid : {InvalidUtf8::kReplace, InvalidUtf8::kEscapeByte}) {
      std::string out;
      AppendJsonString(out, text, invalid);
      ASSERT_EQ(out, ByteAtATime(text, invalid));
    }
  }
}

// The block path (SSE2 where the build has it) and the word path agree with
// a plain loop at every starting position.
TEST(JsonStringTest, BlockWordAndByteSearchesAgree) {
  std::mt19937 gen(5);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = RandomText(gen);
    SCOPED_TRACE(text);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // `i` reaches `n` so that a search from the very end is checked too, where every finder must
    // return `n`.
    for (std::size_t i = 0; i <= n; ++i) {
      // `plain` ends at the first byte at or after `i` that is not JSON-plain, or at `n` when
      // there is none.
      std::size_t plain = i;
      while (plain < n && IsJsonPlain(s[plain]))
        ++plain;
      ASSERT_EQ(FindJsonSpecial(s, i, n), plain) << i;
      ASSERT_EQ(FindJsonSpecialWords(s, i, n), plain) << i;
      char out[kJsonBlock];
      // A block copy reads a full kJsonBlock bytes, so it is tried only when that many remain. It
      // copies the whole block but returns only the length of the plain run, capped at the block.
      if (n - i >= kJsonBlock) {
        const std::size_t k_block = CopyJsonBlock(s + i, out);
        ASSERT_EQ(k_block, std::min(plain - i, kJsonBlock)) << i;
        ASSERT_EQ(std::string_view(out, kJsonBlock), text.substr(i, kJsonBlock));
      }
      // The same check for the eight-byte word copy, under the same rule about bytes remaining.
      if (n - i >= 8) {
        ASSERT_EQ(CopyJsonWord(s + i, out), std::min<std::size_t>(plain - i, 8));
      }
      char run[128];
      // The limit keeps the copy within the 128-byte `run` buffer and within the text.
      const std::size_t limit = std::min<std::size_t>(n - i, sizeof run);
      ASSERT_EQ(CopyJsonPlainRun(s + i, limit, run), std::min(plain - i, limit)) << i;
      // Only the plain prefix is compared, because bytes past it are not promised.
      ASSERT_EQ(std::string_view(run, plain - i > limit ? limit : plain - i),
                text.substr(i, std::min(plain - i, limit)));
    }
  }
}

}  // namespace
}  // namespace textbase
