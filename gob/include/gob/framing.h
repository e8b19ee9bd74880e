// The framing of a gob stream: every message is preceded by its byte count,
// written as a gob unsigned integer. This is the one home for reading that
// count and for the texts of its failures; the decoder and the RPC server's
// message reader both frame with it.
#ifndef GOB_FRAMING_H_
#define GOB_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gob {

// The most bytes a well-formed byte count takes: a byte giving the number of
// bytes that follow, and eight of them.
inline constexpr std::size_t kMaxCountBytes = 9;

// How many bytes the count whose first byte is `first` takes, from 1 to 128.
// More than kMaxCountBytes means the count is malformed.
[[nodiscard]] constexpr std::size_t CountLength(std::uint8_t first) {
  return first < 0x80 ? 1 : 257 - std::size_t{first};
}

// The value of the count held in `bytes`.
// Requires: bytes.size() == CountLength(bytes[0]) <= kMaxCountBytes.
[[nodiscard]] constexpr std::uint64_t ParseCount(std::span<const std::uint8_t> bytes) {
  std::uint64_t count = bytes[0] < 0x80 ? bytes[0] : 0;
  for (std::size_t i = 1; i < bytes.size(); ++i)
    count = count << 8 | bytes[i];
  return count;
}

// The failure of a count that is longer than kMaxCountBytes.
inline constexpr std::string_view kMalformedLengthText = "gob: malformed message length";

// The failure of a message of `count` bytes where at most `limit` are taken.
[[nodiscard]] std::string MessageTooLargeText(std::uint64_t count, std::uint64_t limit);

}  // namespace gob

#endif  // GOB_FRAMING_H_
