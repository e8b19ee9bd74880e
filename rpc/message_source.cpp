#include "rpc/internal/message_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rpc::internal {

namespace {

// The longest well-formed length prefix: a byte giving the count of the
// bytes that follow, and eight of them.
constexpr std::size_t kMaxPrefix = 9;

}  // namespace

gob::ReadResult MessageSource::Fill() {
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == buf_.size()) {  // only a part of a prefix is left: move it to the front
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  gob::ReadResult r = inner_.Read(std::span<std::uint8_t>(buf_).subspan(end_));
  end_ += r.size;
  return r;
}

gob::Status MessageSource::StartMessage(bool& end) {
  end = false;
  if (buffered() == 0) {
    gob::ReadResult r = Fill();
    if (r.status) return r.status;
    if (r.size == 0) {
      end = true;
      return std::nullopt;
    }
  }
  const std::uint8_t first = buf_[pos_];
  const std::size_t prefix = first < 0x80 ? 1 : 257 - std::size_t{first};
  if (prefix > kMaxPrefix) {
    left_ = 1;
    return std::nullopt;
  }
  while (buffered() < prefix) {
    gob::ReadResult r = Fill();
    if (r.status) return r.status;
    if (r.size == 0) {  // the stream ends inside the prefix
      left_ = buffered();
      return std::nullopt;
    }
  }
  std::uint64_t count = first < 0x80 ? first : 0;
  for (std::size_t i = 1; i < prefix; ++i)
    count = count << 8 | buf_[pos_ + i];
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  left_ = count > kMax - prefix ? kMax : prefix + count;
  return std::nullopt;
}

gob::ReadResult MessageSource::Read(std::span<std::uint8_t> buffer) {
  if (left_ == 0) {
    bool end;
    if (gob::Status err = StartMessage(end)) return {0, std::move(err)};
    if (end) return {};
  }
  if (buffered() == 0) {
    if (left_ >= buf_.size()) {  // a long message: read it without copying
      gob::ReadResult r = inner_.Read(
          buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_))));
      left_ -= r.size;
      return r;
    }
    gob::ReadResult r = Fill();
    if (r.status || r.size == 0) return r;
  }
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::min(buffer.size(), buffered()), left_));
  std::memcpy(buffer.data(), buf_.data() + pos_, n);
  pos_ += n;
  left_ -= n;
  return {n, std::nullopt};
}

}  // namespace rpc::internal
