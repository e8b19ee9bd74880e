/*
 * Serves bytes held in memory, capped per read by the buffer and the optional chunk.
 */
#include "gob/source.h"

#include <algorithm>
#include <cstring>

namespace gob {

ReadResult MemorySource::Read(std::span<std::uint8_t> buffer) {
  // pos_ never passes data_.size(), so once everything is read n is 0, meaning end of stream.
  std::size_t n = std::min(buffer.size(), data_.size() - pos_);
  if (chunk_ != 0) n = std::min(n, chunk_);
  if (n != 0) std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, std::nullopt};
}

}  // namespace gob
