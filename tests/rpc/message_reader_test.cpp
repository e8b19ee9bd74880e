// The reader that gathers a connection's messages without waiting for the
// socket, and holds no more memory than the message under way needs.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/internal/message_reader.h"

namespace rpctest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using rpc::internal::MessageReader;
using Fetched = MessageReader::Fetched;
using Received = MessageReader::Received;

constexpr std::size_t kLimit = std::size_t{64} << 20;

// A message of `size` body bytes with its length prefix (gob's unsigned
// count: one byte below 128, else a negated byte count and big-endian bytes).
Bytes Message(std::size_t size, std::uint8_t fill) {
  Bytes out;
  if (size < 0x80) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    Bytes be;
    for (std::size_t v = size; v != 0; v >>= 8)
      be.insert(be.begin(), static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(256 - be.size()));
    out.insert(out.end(), be.begin(), be.end());
  }
  out.insert(out.end(), size, fill);
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A connected pair of stream sockets: the test writes, the reader reads.
class SocketPair {
 public:
  SocketPair() { ok_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0; }
  ~SocketPair() {
    CloseWriter();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int reader() const { return fds_[1]; }
  [[nodiscard]] bool Write(const std::uint8_t* data, std::size_t n) const {
    while (n > 0) {
      const ssize_t w = ::write(fds_[0], data, n);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  void CloseWriter() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// What a reader made of a stream.
struct Reading {
  std::vector<Bytes> messages;
  std::size_t most_held = 0;  // the most bytes the reader held at any point
  std::size_t held_at_end = 0;
  bool broken = false;
  bool partial_at_end = false;
  std::string error;
};

// Writes `stream` in pieces of `chunk` bytes (at most 60 KiB, so that a
// piece always fits the socket's buffer), takes what each piece brought, then
// ends the stream and takes what is left.
Reading Feed(const Bytes& stream, std::size_t chunk, std::size_t limit = kLimit) {
  Reading r;
  SocketPair pair;
  EXPECT_TRUE(pair.ok());
  MessageReader reader(limit);
  // Takes everything received so far; false once the stream ended or broke.
  auto take = [&]() -> bool {
    for (;;) {
      const Received got = reader.Receive(pair.reader());
      r.most_held = std::max(r.most_held, reader.held_bytes());
      if (got == Received::kNothing) return true;
      if (got != Received::kBytes) {
        r.partial_at_end = reader.partial();
        return false;
      }
      for (;;) {
        std::span<const std::uint8_t> m;
        const Fetched f = reader.Next(m);
        r.most_held = std::max(r.most_held, reader.held_bytes());
        if (f == Fetched::kNone) break;
        if (f == Fetched::kBroken) {
          r.broken = true;
          r.error = reader.error();
          return false;
        }
        r.messages.emplace_back(m.begin(), m.end());
      }
    }
  };
  const std::size_t piece = std::min<std::size_t>(chunk == 0 ? stream.size() : chunk, 60 << 10);
  bool going = true;
  for (std::size_t at = 0; going && at < stream.size(); at += piece) {
    EXPECT_TRUE(pair.Write(stream.data() + at, std::min(piece, stream.size() - at)));
    going = take();
  }
  pair.CloseWriter();
  if (going) (void)take();
  r.held_at_end = reader.held_bytes();
  return r;
}

TEST(RpcMessageReader, MessagesComeOutWholeAndInOrderHoweverTheBytesArrive) {
  const Bytes big = Message(200000, 'b');  // longer than a receive
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    std::size_t chunk;  // bytes per write; 0: all at once (up to 60 KiB)
  };
  const std::vector<Case> cases = {
      {"short messages at once", {Message(1, 'a'), Message(127, 'b'), Message(5, 'c')}, 0},
      {"prefixes of one to three bytes",
       {Message(128, 'a'), Message(255, 'b'), Message(300, 'c'), Message(70000, 'd'),
        Message(2, 'e')},
       0},
      {"a byte at a time", {Message(3, 'a'), Message(300, 'b'), Message(1, 'c')}, 1},
      {"a message longer than a receive", {Message(10, 'a'), big, Message(10, 'c')}, 0},
      {"a long message in odd pieces", {big, Message(4, 'z')}, 7777},
      {"an empty message", {Message(0, 0), Message(1, 'x')}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Concat(c.messages);
    const Reading r = Feed(stream, c.chunk);
    ASSERT_EQ(r.messages.size(), c.messages.size());
    std::size_t largest = 0;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      const Bytes& m = c.messages[i];
      const std::size_t prefix = m.size() - r.messages[i].size();
      EXPECT_TRUE(Bytes(m.begin() + static_cast<std::ptrdiff_t>(prefix), m.end()) == r.messages[i])
          << "message " << i;
      largest = std::max(largest, r.messages[i].size());
    }
    EXPECT_FALSE(r.broken) << r.error;
    EXPECT_FALSE(r.partial_at_end);
    // Never more than the message under way, and nothing once it is taken.
    EXPECT_LE(r.most_held, largest);
    EXPECT_EQ(r.held_at_end, 0u);
    // Messages received whole are handed out where they arrived.
    if (c.chunk == 0 && stream.size() <= (60 << 10)) {
      EXPECT_EQ(r.most_held, 0u);
    }
  }
}

TEST(RpcMessageReader, MemoryFollowsTheBytesThatArriveNotTheCountAnnounced) {
  struct Case {
    const char* name;
    Bytes sent;
    std::size_t max_held;
  };
  const Bytes header = Message(40, 'h');
  const Bytes big = Message(std::size_t{64} << 20, 'x');
  const std::vector<Case> cases = {
      {"half a header", Bytes(header.begin(), header.begin() + 20), 19},
      {"a byte of a count", Bytes{0xFD}, 0},
      {"64 MiB announced, 1 MiB sent", Bytes(big.begin(), big.begin() + (1 << 20)), 2 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = Feed(c.sent, 4096);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.partial_at_end);
    EXPECT_LE(r.most_held, c.max_held);
  }
}

TEST(RpcMessageReader, BrokenCountsBreakTheStreamAndCutsAreSeenAtItsEnd) {
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t whole;  // messages handed out before the break or the end
    const char* error;  // "" when the stream ends rather than breaks
    bool partial;
  };
  const std::vector<Case> cases = {
      {"ends inside a count", Bytes{0x03, 1, 2, 3, 0xFE, 0x01}, 1, "", true},
      {"ends inside a body", Bytes{0x05, 1, 2}, 0, "", true},
      {"ends between messages", Bytes{0x01, 9}, 1, "", false},
      {"a count of ten bytes", Bytes{0x01, 7, 0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1,
       "gob: malformed message length", false},
      {"a count near 2^64", Bytes{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 0,
       "gob: message of 18446744073709551615 bytes exceeds the limit of 67108864", false},
      {"a count one above the limit", Bytes{0xFC, 0x04, 0x00, 0x00, 0x01}, 0,
       "gob: message of 67108865 bytes exceeds the limit of 67108864", false},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      const Reading r = Feed(c.stream, chunk);
      EXPECT_EQ(r.messages.size(), c.whole);
      EXPECT_EQ(r.broken, *c.error != '\0');
      EXPECT_EQ(r.error, c.error);
      if (!r.broken) {
        EXPECT_EQ(r.partial_at_end, c.partial);
      }
    }
  }
}

TEST(RpcMessageReader, ReceivingNeverWaitsForTheSocket) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  MessageReader reader(kLimit);
  EXPECT_EQ(reader.Receive(pair.reader()), Received::kNothing);
  EXPECT_TRUE(reader.drained());
  const Bytes m = Message(3, 'a');
  ASSERT_TRUE(pair.Write(m.data(), m.size()));
  ASSERT_EQ(reader.Receive(pair.reader()), Received::kBytes);
  EXPECT_TRUE(reader.drained());
  std::span<const std::uint8_t> got;
  ASSERT_EQ(reader.Next(got), Fetched::kMessage);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(reader.Next(got), Fetched::kNone);
  EXPECT_EQ(reader.Receive(pair.reader()), Received::kNothing);
  pair.CloseWriter();
  EXPECT_EQ(reader.Receive(pair.reader()), Received::kEnd);
}

}  // namespace
}  // namespace rpctest
