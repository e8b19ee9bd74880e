// Primitive encodings of the gob format, shared by the encoder and decoder.
#ifndef GOB_WIRE_H_
#define GOB_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace gob::internal {

// Predefined type ids.
inline constexpr std::int64_t kBoolId = 1;
inline constexpr std::int64_t kIntId = 2;
inline constexpr std::int64_t kUintId = 3;
inline constexpr std::int64_t kFloatId = 4;
inline constexpr std::int64_t kBytesId = 5;
inline constexpr std::int64_t kStringId = 6;
inline constexpr std::int64_t kComplexId = 7;
inline constexpr std::int64_t kInterfaceId = 8;
inline constexpr std::int64_t kFirstDescriptorId = 16;  // wireType ...
inline constexpr std::int64_t kLastDescriptorId = 23;   // ... mapType

// Field numbers inside wireType.
inline constexpr std::uint64_t kWireArray = 0;
inline constexpr std::uint64_t kWireSlice = 1;
inline constexpr std::uint64_t kWireStruct = 2;
inline constexpr std::uint64_t kWireMap = 3;
inline constexpr std::uint64_t kWireGobEncoder = 4;
inline constexpr std::uint64_t kWireBinaryMarshaler = 5;
inline constexpr std::uint64_t kWireTextMarshaler = 6;

// The most bytes an encoded unsigned integer takes.
inline constexpr std::size_t kMaxUintBytes = 9;

// Writes `v` as a gob unsigned integer at `p`; returns the bytes written.
inline std::size_t PutUint(std::uint8_t* p, std::uint64_t v) {
  if (v < 0x80) {
    p[0] = static_cast<std::uint8_t>(v);
    return 1;
  }
  std::size_t n = 0;
  for (std::uint64_t t = v; t != 0; t >>= 8)
    ++n;
  p[0] = static_cast<std::uint8_t>(256 - n);
  for (std::size_t i = 0; i < n; ++i) {
    p[n - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return n + 1;
}

inline std::uint64_t ZigZag(std::int64_t i) {
  return i < 0 ? (~static_cast<std::uint64_t>(i) << 1) | 1 : static_cast<std::uint64_t>(i) << 1;
}

inline std::int64_t UnZigZag(std::uint64_t u) {
  return (u & 1) != 0 ? static_cast<std::int64_t>(~(u >> 1)) : static_cast<std::int64_t>(u >> 1);
}

inline void AppendUint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  std::uint8_t tmp[kMaxUintBytes];
  out.insert(out.end(), tmp, tmp + PutUint(tmp, v));
}

inline void AppendInt(std::vector<std::uint8_t>& out, std::int64_t v) {
  AppendUint(out, ZigZag(v));
}

inline void AppendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  AppendUint(out, n);
  const auto* b = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), b, b + n);
}

inline void AppendString(std::vector<std::uint8_t>& out, std::string_view s) {
  AppendBytes(out, s.data(), s.size());
}

// A read position inside one message. Every read checks the bytes left.
class Cursor {
 public:
  Cursor(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

  [[nodiscard]] std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  [[nodiscard]] const std::uint8_t* pos() const { return p_; }

  // Reads an unsigned integer; false when truncated or malformed.
  [[nodiscard]] bool Uint(std::uint64_t& v) {
    if (p_ == end_) return false;
    std::uint8_t b = *p_++;
    if (b < 0x80) {
      v = b;
      return true;
    }
    std::size_t n = 256 - b;
    if (n > 8 || n > left()) return false;
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < n; ++i)
      r = (r << 8) | p_[i];
    p_ += n;
    v = r;
    return true;
  }

  [[nodiscard]] bool Int(std::int64_t& v) {
    std::uint64_t u;
    if (!Uint(u)) return false;
    v = UnZigZag(u);
    return true;
  }

  // Reads a byte count and that many bytes.
  [[nodiscard]] bool Bytes(const std::uint8_t*& data, std::size_t& n) {
    std::uint64_t len;
    if (!Uint(len) || len > left()) return false;
    data = p_;
    n = static_cast<std::size_t>(len);
    p_ += n;
    return true;
  }

  [[nodiscard]] bool Skip(std::size_t n) {
    if (n > left()) return false;
    p_ += n;
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace gob::internal

#endif  // GOB_WIRE_H_
