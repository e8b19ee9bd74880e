// The source that stops the decoder at message boundaries, so that the
// server can tell whether another call has already arrived.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gob/decoder.h>
#include <gob/encoder.h>
#include <gob/source.h>
#include <hosting/records.h>
#include <rpc/headers.h>

#include "rpc/internal/message_source.h"

namespace rpctest {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

struct Read {
  Bytes bytes;
  std::size_t buffered = 0;  // MessageSource::buffered() after the read
};

// Reads `source` to its end with requests of `request` bytes.
std::vector<Read> ReadAll(rpc::internal::MessageSource& source, std::size_t request) {
  std::vector<Read> reads;
  Bytes buf(request);
  for (int guard = 0; guard < 1000000; ++guard) {
    gob::ReadResult r = source.Read(buf);
    EXPECT_FALSE(r.status.has_value());
    if (r.status || r.size == 0) break;
    reads.push_back(Read{Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.size)),
                         source.buffered()});
  }
  return reads;
}

TEST(RpcMessageSource, NoReadReachesPastTheEndOfAMessage) {
  const Bytes big = Message(200000, 'b');  // longer than the source's buffer
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    std::size_t chunk;    // bytes per read of the stream underneath; 0: all
    std::size_t request;  // bytes asked for per read of the source
  };
  const std::vector<Case> cases = {
      {"short messages in one chunk",
       {Message(1, 'a'), Message(127, 'b'), Message(5, 'c')},
       0,
       4096},
      {"prefixes of one to three bytes",
       {Message(128, 'a'), Message(255, 'b'), Message(300, 'c'), Message(70000, 'd'),
        Message(2, 'e')},
       0,
       4096},
      {"a byte at a time underneath",
       {Message(3, 'a'), Message(300, 'b'), Message(1, 'c')},
       1,
       4096},
      {"requests of one byte", {Message(3, 'a'), Message(300, 'b'), Message(1, 'c')}, 0, 1},
      {"a message longer than the buffer", {Message(10, 'a'), big, Message(10, 'c')}, 0, 1 << 20},
      {"a long message in odd chunks", {big, Message(4, 'z')}, 7777, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Concat(c.messages);
    gob::MemorySource memory(stream, c.chunk);
    rpc::internal::MessageSource source(memory);
    const std::vector<Read> reads = ReadAll(source, c.request);
    // Every message ends exactly where some read ends.
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (const Bytes& m : c.messages)
      ends.push_back(at += m.size());
    std::vector<std::size_t> read_ends;
    Bytes got;
    for (const Read& r : reads) {
      got.insert(got.end(), r.bytes.begin(), r.bytes.end());
      read_ends.push_back(got.size());
    }
    EXPECT_TRUE(got == stream);
    for (std::size_t end : ends) {
      EXPECT_TRUE(std::find(read_ends.begin(), read_ends.end(), end) != read_ends.end())
          << "a read crosses the end of the message ending at " << end;
    }
    // A short stream is received whole by the first read: what is not
    // handed out yet is buffered.
    if (c.chunk == 0 && stream.size() <= rpc::internal::MessageSource::kBufferSize) {
      for (std::size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].buffered, stream.size() - read_ends[i]) << "after read " << i;
    }
  }
}

TEST(RpcMessageSource, BrokenStreamsAreHandedOnWhole) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"ends inside a prefix", Bytes{0x03, 1, 2, 3, 0xFE, 0x01}},
      {"ends inside a body", Bytes{0x05, 1, 2}},
      {"a prefix of ten bytes", Bytes{0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x01, 0x42}},
      {"a count near 2^64", Bytes{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
      {"an empty message", Bytes{0x00, 0x01, 0x07}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      gob::MemorySource memory(c.stream, chunk);
      rpc::internal::MessageSource source(memory);
      Bytes got;
      for (const Read& r : ReadAll(source, 64))
        got.insert(got.end(), r.bytes.begin(), r.bytes.end());
      EXPECT_TRUE(got == c.stream);
    }
  }
}

// A decoder over the source holds nothing beyond the call it has decoded:
// buffered() alone says whether another call has arrived.
TEST(RpcMessageSource, AfterEachDecodedCallBufferedTellsWhetherAnotherFollows) {
  gob::Encoder encoder;
  Bytes stream;
  const int calls = 4;
  for (int i = 0; i < calls; ++i) {
    ASSERT_FALSE(encoder.Encode(rpc::CallHeader{"Clock.Later", std::uint64_t(i)}, stream));
    ASSERT_FALSE(encoder.Encode(hosting::WireTime{i, 0}, stream));
  }
  gob::MemorySource memory(stream);
  rpc::internal::MessageSource source(memory);
  gob::Decoder decoder(source);
  for (int i = 0; i < calls; ++i) {
    SCOPED_TRACE(i);
    rpc::CallHeader header;
    hosting::WireTime args;
    ASSERT_FALSE(decoder.Decode(header).has_value());
    ASSERT_FALSE(decoder.Decode(args).has_value());
    EXPECT_EQ(header.Seq, static_cast<std::uint64_t>(i));
    EXPECT_EQ(args.Seconds, i);
    EXPECT_EQ(source.buffered() != 0, i + 1 < calls);
  }
  rpc::CallHeader after;
  EXPECT_TRUE(gob::IsEof(decoder.Decode(after)));
}

}  // namespace
}  // namespace rpctest
