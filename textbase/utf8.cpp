/*
 * Steps over ASCII bytes and lets Utf8SequenceLength judge each other byte, failing at the first
 * byte that starts no well-formed sequence.
 */
#include "textbase/utf8.h"

#include "textbase/byte_class.h"

namespace textbase {

bool IsValidUtf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n && MarkNonAscii(LoadWord(p + i)) == 0)
      i += 8;
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(p + i, n - i);
    // A sequence cut short by the end of `s` also gives 0, so truncated input is invalid.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace textbase
