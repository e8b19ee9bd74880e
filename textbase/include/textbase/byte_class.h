// Classifying eight bytes at once in a 64-bit word.
//
// Each Mark function returns a word with the high bit set in every byte of
// `w` in its class. A borrow or carry only runs from a byte in the class
// towards higher bytes, so it may also mark bytes above the lowest one in
// the class, never below it: the lowest marked byte is always a real one,
// and a word is marked at all exactly when some byte is in the class. The
// first byte of a loaded word is its lowest (LoadWord), so the lowest mark
// is the first byte in the class.
#ifndef TEXTBASE_BYTE_CLASS_H_
#define TEXTBASE_BYTE_CLASS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textbase {

// 0x01 in every byte: times a byte value, that value in every byte.
inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
// The high bit of every byte.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at `p` as a word whose lowest byte is the first of them,
// on any byte order.
inline std::uint64_t LoadWord(const void* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Marks the bytes equal to `c`.
constexpr std::uint64_t MarkEqual(std::uint64_t w, unsigned char c) noexcept {
  const std::uint64_t y = w ^ (kEveryByte * c);
  return (y - kEveryByte) & ~y & kHighBits;
}

// Marks the bytes below `n`; `n` is at most 0x80.
constexpr std::uint64_t MarkBelow(std::uint64_t w, unsigned char n) noexcept {
  return (w - kEveryByte * n) & ~w & kHighBits;
}

// Marks the bytes above `n`; `n` is below 0x80.
constexpr std::uint64_t MarkAbove(std::uint64_t w, unsigned char n) noexcept {
  return ((w + kEveryByte * static_cast<unsigned char>(0x7F - n)) | w) & kHighBits;
}

// Marks the bytes from 0x80 up (those that are not ASCII).
constexpr std::uint64_t MarkNonAscii(std::uint64_t w) noexcept {
  return w & kHighBits;
}

// The index (0-7) of the lowest marked byte of a non-zero mark word.
constexpr std::size_t FirstMarked(std::uint64_t marks) noexcept {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

}  // namespace textbase

#endif  // TEXTBASE_BYTE_CLASS_H_
