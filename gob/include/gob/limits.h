// Bounds the decoder enforces on what a peer may send.
#ifndef GOB_LIMITS_H_
#define GOB_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace gob {

// The largest message (the byte count that precedes it) either side accepts:
// 64 MiB, well above the largest invocation payload. Every length or count
// read from the wire is checked against the bytes left in its message, so no
// allocation is ever larger than one message.
inline constexpr std::size_t kMaxMessageSize = std::size_t{64} << 20;

// Limits of one decoder.
struct Limits {
  std::size_t max_message_size = kMaxMessageSize;
  // Memory one decoded value may take: the bytes of its texts and byte
  // sequences plus its vectors' elements. Bounds the growth from wire bytes
  // to memory (a one-byte empty record may become a large C++ object).
  std::size_t max_value_memory = kMaxMessageSize;
  // Type definitions one stream may make, and their total encoded size.
  std::size_t max_types = 1024;
  std::size_t max_type_bytes = std::size_t{1} << 20;
  // How deeply wire types may nest (a struct in a slice in a struct is 3).
  std::size_t max_type_depth = 64;
};

// The first id this process gives to a type it defines, as Go does.
inline constexpr std::int64_t kFirstUserTypeId = 65;

}  // namespace gob

#endif  // GOB_LIMITS_H_
