// The caps on what a dump shows of one value: bytes, text bytes, elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "test_types.h"

namespace testtypes {

// A record with one field per cap: a text for MaxTextBytes, bytes for MaxBytes and ints for
// MaxElements.
struct Capped {
  std::string Name;
  std::vector<std::uint8_t> Data;
  std::vector<int> Counts;
};
// Registers Capped's fields for reflection, in the order the expected dump lists them.
REFLECT_RECORD(testtypes, Capped, (), (Name, Data, Counts))

}  // namespace testtypes

namespace {

// Gives n bytes cycling through 'A' to 'Z', so hex dumps show readable letters. For example, n = 3
// gives ABC, and the byte at index 26 wraps back to 'A'.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>('A' + i % 26);
  return b;
}

TEST(DumpCaps, MaxBytesCutsHexDumpsAtTheCapAndSaysWhatWasLeftOut) {
  struct Case {
    std::int64_t cap;
    std::size_t size;
    std::string want;
  };
  // A cap of 0 means no cap, and a cap at or above the size shows everything. A cap of -1 shows
  // nothing. With 40 bytes capped at 16, the cut falls right after one full 16-byte line, leaving
  // 40 - 16 = 24. An empty value drops len and cap entirely.
  const Case cases[] = {
      {0, 3,
       "([]uint8) (len=3 cap=3) {\n"
       " 00000000  41 42 43                                          |ABC|\n"
       "}\n"},
      {4, 3,  // under the cap
       "([]uint8) (len=3 cap=3) {\n"
       " 00000000  41 42 43                                          |ABC|\n"
       "}\n"},
      {3, 3,  // at the cap
       "([]uint8) (len=3 cap=3) {\n"
       " 00000000  41 42 43                                          |ABC|\n"
       "}\n"},
      {2, 3,  // over the cap
       "([]uint8) (len=3 cap=3) {\n"
       " 00000000  41 42                                             |AB|\n"
       " <1 byte left out>\n"
       "}\n"},
      {16, 40,  // a cut on a line's end
       "([]uint8) (len=40 cap=40) {\n"
       " 00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
       " <24 bytes left out>\n"
       "}\n"},
      {-1, 3,  // nothing shown
       "([]uint8) (len=3 cap=3) {\n"
       " <3 bytes left out>\n"
       "}\n"},
      {-1, 0, "([]uint8) {\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap) + ", " + std::to_string(c.size) + " bytes");
    // A fresh ConfigState per case, so a cap set by an earlier case never carries over.
    blurt::ConfigState cs;
    cs.MaxBytes = c.cap;
    EXPECT_EQ(cs.Sdump(Bytes(c.size)), c.want);
  }
}

TEST(DumpCaps, MaxTextBytesCutsTextsBeforeACharacterThatDoesNotFit) {
  struct Case {
    std::int64_t cap;
    std::string text, want;
  };
  // Caps count bytes of the source text: cap 5 on six bytes keeps "abcde" and reports 1 left out.
  // In the last case the one kept byte is a quote, written escaped, so escaping does not count
  // against the cap.
  const Case cases[] = {
      {0, "abcdef", "(string) (len=6) \"abcdef\"\n"},
      {6, "abcdef", "(string) (len=6) \"abcdef\"\n"},
      {7, "abcdef", "(string) (len=6) \"abcdef\"\n"},
      {5, "abcdef", "(string) (len=6) \"abcde\" <1 byte left out>\n"},
      {-1, "abcdef", "(string) (len=6) \"\" <6 bytes left out>\n"},
      // "é" is two bytes, "€" three: a cap inside one keeps it out whole.
      {2, "a\xc3\xa9z", "(string) (len=4) \"a\" <3 bytes left out>\n"},
      {3, "a\xc3\xa9z", "(string) (len=4) \"a\xc3\xa9\" <1 byte left out>\n"},
      {3, "ab\xe2\x82\xac", "(string) (len=5) \"ab\" <3 bytes left out>\n"},
      {1, "\"q\"", "(string) (len=3) \"\\\"\" <2 bytes left out>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap) + " on " + c.text);
    blurt::ConfigState cs;
    cs.MaxTextBytes = c.cap;
    EXPECT_EQ(cs.Sdump(c.text), c.want);
  }
}

TEST(DumpCaps, MaxElementsCutsSequencesAndMaps) {
  const std::vector<int> three = {1, 2, 3};
  const std::map<std::string, int> two = {{"a", 1}, {"b", 2}};
  struct Case {
    std::int64_t cap;
    std::string seq, map;
  };
  // For maps the cap counts key/value pairs, as sequences count elements. A cap of 1 keeps one
  // pair and reports the other as left out.
  const Case cases[] = {
      {0, "([]int) (len=3 cap=3) {\n (int) 1,\n (int) 2,\n (int) 3\n}\n",
       "(map[string]int) (len=2) {\n (string) (len=1) \"a\": (int) 1,\n"
       " (string) (len=1) \"b\": (int) 2\n}\n"},
      {3, "([]int) (len=3 cap=3) {\n (int) 1,\n (int) 2,\n (int) 3\n}\n",
       "(map[string]int) (len=2) {\n (string) (len=1) \"a\": (int) 1,\n"
       " (string) (len=1) \"b\": (int) 2\n}\n"},
      {1, "([]int) (len=3 cap=3) {\n (int) 1,\n <2 elements left out>\n}\n",
       "(map[string]int) (len=2) {\n (string) (len=1) \"a\": (int) 1,\n"
       " <1 element left out>\n}\n"},
      {-1, "([]int) (len=3 cap=3) {\n <3 elements left out>\n}\n",
       "(map[string]int) (len=2) {\n <2 elements left out>\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap));
    blurt::ConfigState cs;
    cs.MaxElements = c.cap;
    // Sorted keys make "a" come first, so the pair that survives a cap of 1 is fixed.
    cs.SortKeys = true;
    EXPECT_EQ(cs.Sdump(three), c.seq);
    EXPECT_EQ(cs.Sdump(two), c.map);
  }
}

TEST(DumpCaps, CapsApplyInsideRecordsAtEveryDepth) {
  testtypes::Capped v{"a long name", Bytes(20), {1, 2, 3}};
  // Shrinking makes capacity equal length, matching the cap=20 and cap=3 in the expected text.
  v.Data.shrink_to_fit();
  v.Counts.shrink_to_fit();
  blurt::ConfigState cs;
  // A two-space unit shows the caps apply one level down: the hex line and the cut markers sit at
  // two units, inside their field's braces.
  cs.Indent = "  ";
  cs.MaxBytes = 4;
  cs.MaxTextBytes = 6;
  cs.MaxElements = 2;
  EXPECT_EQ(cs.Sdump(v),
            "(testtypes.Capped) {\n"
            "  Name: (string) (len=11) \"a long\" <5 bytes left out>,\n"
            "  Data: ([]uint8) (len=20 cap=20) {\n"
            "    00000000  41 42 43 44                                       |ABCD|\n"
            "    <16 bytes left out>\n"
            "  },\n"
            "  Counts: ([]int) (len=3 cap=3) {\n"
            "    (int) 1,\n"
            "    (int) 2,\n"
            "    <1 element left out>\n"
            "  }\n"
            "}\n");
  // With no cap the same value is shown whole, and a text within its cap
  // takes the one-piece path.
  cs.MaxBytes = cs.MaxTextBytes = cs.MaxElements = 0;
  // With every cap at 0, no cut marker appears anywhere in the dump.
  EXPECT_EQ(cs.Sdump(v).find("left out"), std::string::npos);
  // 11 is exactly the length of "a long name", the at-the-cap case, so the text is written whole.
  cs.MaxTextBytes = 11;
  EXPECT_NE(cs.Sdump(v).find("Name: (string) (len=11) \"a long name\",\n"), std::string::npos);
}

}  // namespace
