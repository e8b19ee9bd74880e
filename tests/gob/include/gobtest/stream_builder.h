// Hand-written gob streams for tests, independent of the encoder under test.
#ifndef GOBTEST_STREAM_BUILDER_H_
#define GOBTEST_STREAM_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gob/error.h>

namespace gobtest {

using Bytes = std::vector<std::uint8_t>;

// Appends gob primitives to a message body.
class Body {
 public:
  Body& Uint(std::uint64_t v) {
    if (v < 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      return *this;
    }
    Bytes be;
    for (; v != 0; v >>= 8)
      be.insert(be.begin(), static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(256 - be.size()));
    bytes_.insert(bytes_.end(), be.begin(), be.end());
    return *this;
  }
  Body& Int(std::int64_t i) {
    return Uint(i < 0 ? (~static_cast<std::uint64_t>(i) << 1) | 1
                      : static_cast<std::uint64_t>(i) << 1);
  }
  Body& Str(std::string_view s) {
    Uint(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Body& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Predefined wire type ids.
inline constexpr std::int64_t kUintId = 3;
inline constexpr std::int64_t kBytesId = 5;
inline constexpr std::int64_t kStringId = 6;

// One wire field of a struct definition.
struct Field {
  std::string name;
  std::int64_t id;
};

// A stream of messages.
class Stream {
 public:
  // Appends one message: its byte count, then `body`.
  Stream& Message(const Body& body) {
    Body count;
    count.Uint(body.bytes().size());
    bytes_.insert(bytes_.end(), count.bytes().begin(), count.bytes().end());
    bytes_.insert(bytes_.end(), body.bytes().begin(), body.bytes().end());
    return *this;
  }
  // Defines struct type `id` named `name`.
  Stream& Struct(std::int64_t id, std::string_view name, const std::vector<Field>& fields) {
    return Message(StructBody(id, name, fields));
  }
  // Defines slice type `id` of `elem`.
  Stream& Slice(std::int64_t id, std::int64_t elem) { return Message(SliceBody(id, elem)); }
  // The body of a struct definition (for packing several into one message).
  static Body StructBody(std::int64_t id, std::string_view name, const std::vector<Field>& fields) {
    Body b;
    b.Int(-id).Uint(3).Uint(1);  // StructT, CommonType
    Common(b, name, id);
    if (!fields.empty()) {
      b.Uint(1).Uint(fields.size());
      for (const Field& f : fields)
        b.Uint(1).Str(f.name).Uint(1).Int(f.id).Uint(0);
    }
    b.Uint(0).Uint(0);
    return b;
  }
  // The body of a slice definition.
  static Body SliceBody(std::int64_t id, std::int64_t elem) {
    Body b;
    b.Int(-id).Uint(2).Uint(1);  // SliceT, CommonType
    Common(b, "", id);
    b.Uint(1).Int(elem).Uint(0).Uint(0);
    return b;
  }
  // Defines array type `id` of `len` elements `elem`.
  Stream& Array(std::int64_t id, std::int64_t elem, std::int64_t len) {
    Body b;
    b.Int(-id).Uint(1).Uint(1);
    Common(b, "", id);
    b.Uint(1).Int(elem).Uint(1).Int(len).Uint(0).Uint(0);
    return Message(b);
  }
  // Defines map type `id`.
  Stream& Map(std::int64_t id, std::int64_t key, std::int64_t elem) {
    Body b;
    b.Int(-id).Uint(4).Uint(1);
    Common(b, "", id);
    b.Uint(1).Int(key).Uint(1).Int(elem).Uint(0).Uint(0);
    return Message(b);
  }
  // Defines a type with its own encoding (GobEncoder).
  Stream& Opaque(std::int64_t id) {
    Body b;
    b.Int(-id).Uint(5).Uint(1);
    Common(b, "Opaque", id);
    b.Uint(0).Uint(0);
    return Message(b);
  }
  Stream& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  static void Common(Body& b, std::string_view name, std::int64_t id) {
    if (!name.empty()) {
      b.Uint(1).Str(name).Uint(1);
    } else {
      b.Uint(2);
    }
    b.Int(id).Uint(0);
  }
  Bytes bytes_;
};

// The text of a failure, or "" on success (for readable assertions).
inline std::string Err(const std::optional<gob::Error>& status) {
  return status ? status->text : "";
}

inline std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace gobtest

#endif  // GOBTEST_STREAM_BUILDER_H_
