/*
 * Checks each word-at-a-time byte-class marker against a plain per-byte predicate for the same
 * class. Each ClassCase pairs a mark function over a 64-bit word with the predicate it must agree
 * with, and both tests take their cases from Classes(). Eight bytes become a word through
 * LoadWord, and FirstMarked of the marks must give the index of the first byte the predicate
 * accepts, while zero marks must mean that no byte is in the class. One test is exhaustive over
 * every value at every position; the other uses random words weighted toward the bytes at the
 * classes' edges.
 */
#include "textbase/byte_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "textbase/json_string.h"

namespace textbase {
namespace {

// One class under test: `mark` works on a whole word, and `in_class` is the per-byte rule it must
// match.
struct ClassCase {
  std::string name;
  std::function<std::uint64_t(std::uint64_t)> mark;
  std::function<bool(unsigned char)> in_class;
};

// The thresholds include the extremes: MarkBelow with 1 marks only zero bytes, and MarkAbove with
// 0 marks every byte but zero.
std::vector<ClassCase> Classes() {
  return {
      {"equal '\"'", [](std::uint64_t w) { return MarkEqual(w, '"'); },
       [](unsigned char c) { return c == '"'; }},
      {"equal 0x00", [](std::uint64_t w) { return MarkEqual(w, 0); },
       [](unsigned char c) { return c == 0; }},
      {"equal 0xFF", [](std::uint64_t w) { return MarkEqual(w, 0xFF); },
       [](unsigned char c) { return c == 0xFF; }},
      {"below 0x20", [](std::uint64_t w) { return MarkBelow(w, 0x20); },
       [](unsigned char c) { return c < 0x20; }},
      {"below 0x01", [](std::uint64_t w) { return MarkBelow(w, 1); },
       [](unsigned char c) { return c < 1; }},
      {"below 0x80", [](std::uint64_t w) { return MarkBelow(w, 0x80); },
       [](unsigned char c) { return c < 0x80; }},
      {"above 0x7E", [](std::uint64_t w) { return MarkAbove(w, 0x7E); },
       [](unsigned char c) { return c > 0x7E; }},
      {"above 0x00", [](std::uint64_t w) { return MarkAbove(w, 0); },
       [](unsigned char c) { return c > 0; }},
      {"above 0x7F", [](std::uint64_t w) { return MarkAbove(w, 0x7F); },
       [](unsigned char c) { return c > 0x7F; }},
      {"non-ASCII", MarkNonAscii, [](unsigned char c) { return c >= 0x80; }},
      {"JSON special", MarkJsonSpecial, [](unsigned char c) { return !IsJsonPlain(c); }},
  };
}

// The array reference lets only exactly eight bytes reach LoadWord.
std::uint64_t WordOf(const unsigned char (&b)[8]) {
  return LoadWord(b);
}

// Every byte value at every position of a word of bytes outside the class:
// marked exactly there or not at all.
TEST(ByteClassTest, EachByteValueAtEachPosition) {
  for (const ClassCase& c : Classes()) {
    SCOPED_TRACE(c.name);
    // The filler is the smallest byte outside the class. For "below 0x20" it climbs to 0x20, and
    // for "equal 0x00" it stops at 1.
    unsigned char filler = 0;
    while (c.in_class(filler))
      ++filler;
    for (int v = 0; v < 256; ++v) {
      for (std::size_t at = 0; at < 8; ++at) {
        unsigned char b[8];
        std::fill(b, b + 8, filler);
        b[at] = static_cast<unsigned char>(v);
        const std::uint64_t marks = c.mark(WordOf(b));
        // Every other byte is filler outside the class, so the only byte that can be marked is the
        // one at `at`.
        if (c.in_class(b[at])) {
          ASSERT_NE(marks, 0u) << v << " at " << at;
          // This ties the byte order of LoadWord to FirstMarked: the mark for b[at] must come back
          // as index `at`.
          ASSERT_EQ(FirstMarked(marks), at) << v;
        } else {
          ASSERT_EQ(marks, 0u) << v << " at " << at;
        }
      }
    }
  }
}

// Random words, the bytes near the classes' edges: the lowest mark is the
// first byte in the class, and a word is marked exactly when one is.
TEST(ByteClassTest, LowestMarkIsTheFirstByteInTheClass) {
  static constexpr unsigned char kEdges[] = {0x00, 0x01, 0x02, 0x1F, 0x20, 0x21, '"',  '\\',
                                             0x7E, 0x7F, 0x80, 0x81, 0xBF, 0xC0, 0xFE, 0xFF};
  std::mt19937 gen(11);
  // The range is twice the table's size, so about half the draws take an edge byte and the rest
  // take the low byte of a raw random number.
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(sizeof kEdges) - 1);
  for (const ClassCase& c : Classes()) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 40000; ++k) {
      unsigned char b[8];
      for (unsigned char& x : b) {
        const int p = pick(gen);
        x = p < static_cast<int>(sizeof kEdges) ? kEdges[p] : static_cast<unsigned char>(gen());
      }
      // 8 stands for "no byte in the class", which is what the loop leaves when nothing matches.
      std::size_t first = 8;
      for (std::size_t j = 0; j < 8 && first == 8; ++j) {
        if (c.in_class(b[j])) first = j;
      }
      const std::uint64_t marks = c.mark(WordOf(b));
      // Zero marks and no byte in the class must go together, in both directions.
      ASSERT_EQ(marks == 0, first == 8);
      if (first < 8) {
        ASSERT_EQ(FirstMarked(marks), first);
      }
    }
  }
}

}  // namespace
}  // namespace textbase
