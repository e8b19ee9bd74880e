// Byte sources the decoder reads from.
#ifndef GOB_SOURCE_H_
#define GOB_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "gob/error.h"

namespace gob {

// The outcome of one read: `size` bytes were stored (more than zero unless
// the stream ended or failed); end of stream is `size` 0 with no error.
struct ReadResult {
  std::size_t size = 0;
  Status status;
};

// A stream of bytes with read-up-to semantics, like a socket. The decoder
// reads in large chunks, so one virtual call serves many bytes.
class Source {
 public:
  virtual ~Source() = default;

  // Stores up to `buffer.size()` (> 0) bytes, blocking until at least one is
  // available, the stream ends or the read fails.
  [[nodiscard]] virtual ReadResult Read(std::span<std::uint8_t> buffer) = 0;
};

// A source over bytes in memory; they must outlive it. `chunk` limits how many
// bytes one read returns (to exercise message reassembly); 0 means no limit.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data, std::size_t chunk = 0)
      : data_(data), chunk_(chunk) {}

  // Copies the next bytes; end of stream once all were read.
  [[nodiscard]] ReadResult Read(std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace gob

#endif  // GOB_SOURCE_H_
