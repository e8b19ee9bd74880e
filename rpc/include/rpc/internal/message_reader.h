// Gathers the messages of a gob stream from a socket without ever waiting
// for it.
#ifndef RPC_INTERNAL_MESSAGE_READER_H_
#define RPC_INTERNAL_MESSAGE_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

namespace rpc::internal {

// Reads a gob stream from a socket as it arrives, and hands out its
// messages once they are whole (a message is a byte count, then that many
// bytes). Receive takes what the socket has at that moment, without
// waiting; Next then hands out the whole messages among it, one at a time.
//
// Bytes are received into a buffer of the calling thread, from which whole
// messages are handed out in place. The reader itself holds only the part
// of a message that has not arrived in full: a buffer sized to it (grown
// with the bytes as they arrive, never beyond the message's announced
// size), made when its first bytes arrive and given back once the message
// has been taken. A reader waiting for a new message holds no buffer at all.
//
// One thread at a time; Receive and Next may be called on different threads
// in turn, provided Next has returned kNone since the last Receive (the
// bytes of the thread's buffer are then all handed out or held).
class MessageReader {
 public:
  // Bytes received per read into the thread's buffer; a message that has
  // received at least as many and still lacks as many is read straight into
  // its own buffer.
  static constexpr std::size_t kReceiveSize = std::size_t{64} << 10;

  // Messages longer than `max_message` bytes break the stream.
  explicit MessageReader(std::size_t max_message) : max_message_(max_message) {}
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // What one Receive found.
  enum class Received {
    kBytes,    // bytes arrived: take the messages with Next
    kNothing,  // nothing has arrived (the socket would block)
    kEnd,      // the peer ended its stream
    kFailed,   // the socket failed: error() says how
  };

  // Receives once from the socket `fd`, without waiting.
  [[nodiscard]] Received Receive(int fd);

  // Whether the last Receive took all the socket had (it got fewer bytes
  // than it asked for), so that another would find nothing for now.
  [[nodiscard]] bool drained() const { return drained_; }

  // What Next found.
  enum class Fetched {
    kMessage,  // `message` holds the next whole message
    kNone,     // no whole message is left; what remains is held
    kBroken,   // a byte count is malformed or above the limit: error() says
               // which; the stream is out of step for good
  };

  // The next whole message received: its bytes without the count, valid
  // until the next call of Next or Receive. An empty message is handed out
  // as such.
  [[nodiscard]] Fetched Next(std::span<const std::uint8_t>& message);

  // Whether part of a message has been received (at the end of the stream,
  // the stream was cut inside a message).
  [[nodiscard]] bool partial() const { return prefix_len_ != 0; }

  // Bytes the reader holds for the message under way.
  [[nodiscard]] std::size_t held_bytes() const { return body_cap_; }

  // Why the stream is broken or the socket failed.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Gives back the buffer of a message that was handed out.
  void Release();
  // Makes room in the message's buffer for `n` more bytes.
  void Reserve(std::size_t n);
  // Takes up to what the message lacks from the received bytes.
  void Absorb();
  // Reads the count in prefix_; false when it breaks the stream.
  bool ParseCount();

  const std::size_t max_message_;
  // Received bytes not yet handed out or held: in the thread's buffer.
  const std::uint8_t* in_ = nullptr;
  std::size_t in_len_ = 0;
  bool drained_ = false;
  // The message under way: its byte count as far as received, and once that
  // is whole, its bytes so far.
  std::array<std::uint8_t, 9> prefix_{};
  std::size_t prefix_len_ = 0;
  bool counted_ = false;
  std::uint64_t count_ = 0;
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> body_;  // from malloc
  std::size_t body_len_ = 0;
  std::size_t body_cap_ = 0;
  bool handed_out_ = false;  // body_ holds the message last handed out
  bool broken_ = false;
  std::string error_;
};

}  // namespace rpc::internal

#endif  // RPC_INTERNAL_MESSAGE_READER_H_
