#include "rpc/internal/message_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "errno_text.h"
#include "gob/framing.h"

namespace rpc::internal {

namespace {

// The calling thread's receive buffer, made on its first use.
std::uint8_t* ThreadBuffer() {
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(
      new std::uint8_t[MessageReader::kReceiveSize]);
  return buffer.get();
}

// One receive without waiting: the byte count, or -1 with errno set.
ssize_t ReceiveNow(int fd, std::uint8_t* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

void MessageReader::Release() {
  if (!handed_out_) return;
  handed_out_ = false;
  body_.reset();
  body_len_ = body_cap_ = 0;
}

void MessageReader::Reserve(std::size_t n) {
  const std::size_t need = body_len_ + n;
  if (need <= body_cap_) return;
  const std::size_t cap = std::min(static_cast<std::size_t>(count_), std::max(need, 2 * body_cap_));
  // realloc: a large buffer grows in place where it can (mremap), without a
  // copy or the old and the new one at once.
  void* grown = std::realloc(body_.get(), cap);
  if (grown == nullptr) throw std::bad_alloc();
  (void)body_.release();
  body_.reset(static_cast<std::uint8_t*>(grown));
  body_cap_ = cap;
}

void MessageReader::Absorb() {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count_ - body_len_, in_len_));
  if (n == 0) return;
  Reserve(n);
  std::memcpy(body_.get() + body_len_, in_, n);
  body_len_ += n;
  in_ += n;
  in_len_ -= n;
}

bool MessageReader::ParseCount() {
  const std::uint64_t count =
      gob::ParseCount(std::span<const std::uint8_t>(prefix_.data(), gob::CountLength(prefix_[0])));
  if (count > max_message_) {
    broken_ = true;
    error_ = gob::MessageTooLargeText(count, max_message_);
    return false;
  }
  count_ = count;
  counted_ = true;
  return true;
}

MessageReader::Received MessageReader::Receive(int fd) {
  Release();
  std::uint8_t* into;
  std::size_t want;
  // A long message that has come in bulk so far and still lacks much is read
  // straight into its buffer (a message that trickles in stays in the
  // thread's buffer, so that its own grows with what arrives).
  const bool direct = counted_ && body_len_ >= kReceiveSize && count_ - body_len_ >= kReceiveSize;
  if (direct) {
    Reserve(kReceiveSize);
    into = body_.get() + body_len_;
    want = body_cap_ - body_len_;
  } else {
    into = ThreadBuffer();
    want = kReceiveSize;
  }
  const ssize_t n = ReceiveNow(fd, into, want);
  drained_ = n < static_cast<ssize_t>(want);
  if (n > 0) {
    if (direct) {
      body_len_ += static_cast<std::size_t>(n);
    } else {
      in_ = into;
      in_len_ = static_cast<std::size_t>(n);
    }
    return Received::kBytes;
  }
  if (n == 0) return Received::kEnd;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::kNothing;
  error_ = "read: " + ErrnoText(errno);
  return Received::kFailed;
}

MessageReader::Fetched MessageReader::Next(std::span<const std::uint8_t>& message) {
  Release();
  if (broken_) return Fetched::kBroken;
  if (prefix_len_ == 0) {
    if (in_len_ == 0) return Fetched::kNone;
    if (gob::CountLength(in_[0]) > gob::kMaxCountBytes) {
      broken_ = true;
      error_ = gob::kMalformedLengthText;
      return Fetched::kBroken;
    }
  }
  // The byte count, which may have come in pieces.
  if (!counted_) {
    const std::size_t len = gob::CountLength(prefix_len_ != 0 ? prefix_[0] : in_[0]);
    const std::size_t n = std::min(len - prefix_len_, in_len_);
    std::memcpy(prefix_.data() + prefix_len_, in_, n);
    prefix_len_ += n;
    in_ += n;
    in_len_ -= n;
    if (prefix_len_ < len) return Fetched::kNone;
    if (!ParseCount()) return Fetched::kBroken;
    // A message received whole is handed out where it is.
    if (body_len_ == 0 && in_len_ >= count_) {
      message = std::span<const std::uint8_t>(in_, static_cast<std::size_t>(count_));
      in_ += count_;
      in_len_ -= static_cast<std::size_t>(count_);
      prefix_len_ = 0;
      counted_ = false;
      return Fetched::kMessage;
    }
  }
  Absorb();
  if (body_len_ < count_) return Fetched::kNone;
  message = std::span<const std::uint8_t>(body_.get(), body_len_);
  handed_out_ = true;
  prefix_len_ = 0;
  counted_ = false;
  return Fetched::kMessage;
}

}  // namespace rpc::internal
