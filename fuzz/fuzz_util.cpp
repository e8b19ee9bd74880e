/*
 * Implements the shared checks. Check reports and aborts on a false condition, ValidUtf8 decodes
 * each sequence by hand and tests its range, and ExplainableCapacity walks a capacity back through
 * the array growth rule until it reaches an explained start or a dead end.
 */
#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A byte below 0x80 is a whole character by itself.
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    char32_t r;
    char32_t min;
    // The lead byte gives the sequence length and its payload bits. min is the smallest code point
    // that length may carry, so overlong forms fail: C0 80 decodes to 0, which is below 0x80.
    if ((c & 0xE0) == 0xC0) {
      n = 2, r = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3, r = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4, r = c & 0x07, min = 0x10000;
    } else {
      // A continuation byte (10xxxxxx) in lead position, or a byte from F8 up, starts no sequence.
      return false;
    }
    // A sequence cut off by the end of the text.
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = (r << 6) | (cc & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Example: 13 steps back to 9 (9 + 9/2 = 13), a multiple of 3, so it is explained. 5 has no
// predecessor, because 3 grows to 4 and 4 grows to 6, so it is not.
bool ExplainableCapacity(std::size_t capacity) {
  // Walk the growth backwards: each step has at most one predecessor above 3
  // (c + c/2 is strictly increasing there), and 0..3 all grow to 4.
  for (;;) {
    if (capacity == 0 || capacity % 3 == 0 || capacity == 4) return true;
    std::size_t prev = capacity * 2 / 3;
    while (prev > 0 && prev + prev / 2 > capacity)
      --prev;
    while (prev + prev / 2 < capacity)
      ++prev;
    // The prev >= capacity test ends the walk at 1, whose only candidate is 1 itself. It is
    // rejected there instead of looping forever.
    if (prev + prev / 2 != capacity || prev >= capacity) return false;
    capacity = prev;
  }
}

}  // namespace fuzz
