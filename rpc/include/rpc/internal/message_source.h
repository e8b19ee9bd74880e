// A source that hands the decoder no byte beyond the message it is reading.
#ifndef RPC_INTERNAL_MESSAGE_SOURCE_H_
#define RPC_INTERNAL_MESSAGE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gob/source.h>

namespace rpc::internal {

// Reads a gob stream from `inner` in large chunks, but each Read returns
// bytes of one message only (its length prefix included), never reaching
// into the next. A decoder reading from it therefore holds no bytes once it
// has consumed a whole message: everything received beyond that waits here,
// and buffered() tells whether the next message has (partly) arrived.
//
// A length prefix that is not well-formed is handed on a byte at a time, for
// the decoder to refuse.
class MessageSource final : public gob::Source {
 public:
  // Reads from `inner`, which must outlive the source.
  explicit MessageSource(gob::Source& inner) : inner_(inner), buf_(kBufferSize) {}

  // Up to `buffer.size()` bytes of the current message, or of the next one
  // when the current one was handed out whole; end of stream and errors are
  // those of `inner`.
  [[nodiscard]] gob::ReadResult Read(std::span<std::uint8_t> buffer) override;

  // Bytes received but not yet handed out.
  [[nodiscard]] std::size_t buffered() const { return end_ - pos_; }

  // How many bytes one read of `inner` asks for; a message at least this
  // long is read straight into the caller's buffer.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

 private:
  // Reads more from `inner` behind the buffered bytes.
  [[nodiscard]] gob::ReadResult Fill();

  // Learns the length of the message starting at pos_, reading the rest of
  // its prefix if need be; `end` when the stream ends before it.
  [[nodiscard]] gob::Status StartMessage(bool& end);

  gob::Source& inner_;
  std::vector<std::uint8_t> buf_;  // bytes [pos_, end_) are received, not handed out
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t left_ = 0;  // bytes of the current message not handed out yet
};

}  // namespace rpc::internal

#endif  // RPC_INTERNAL_MESSAGE_SOURCE_H_
