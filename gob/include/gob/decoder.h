// The gob decoder: reads records from a Go gob stream.
#ifndef GOB_DECODER_H_
#define GOB_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gob/error.h"
#include "gob/limits.h"
#include "gob/source.h"
#include "gob/type.h"

namespace gob {

namespace internal {
class Cursor;
struct WireType;
struct Plan;
}  // namespace internal

// Decodes the values of one stream (one connection), read from a `Source`
// or handed over in whole messages by a caller that frames the stream
// itself. It keeps the stream's type definitions, which may come in any
// order, with any ids, and may refer to ids defined later. Record fields are
// matched by name; fields the record does not know are skipped whatever
// their wire type, interface values included; fields that were not sent
// keep their values (decode into fresh records). Wire types that are
// recursive or nest deeper than the limit are rejected with an error, and so
// is a record field that would receive an interface value. Not thread-safe.
//
// An interface value that brings the definitions of its concrete type sends
// each of them as a message of its own: such a value goes on in the messages
// that follow, as Go's encoder writes it.
//
// Every error is a value; after an error inside a message the stream stays
// in step (the whole message has been read), while after an error reading
// the stream itself (end of stream, a truncated or oversized message) the
// decoder should be abandoned.
class Decoder {
 public:
  // Reads from `source`, which must outlive the decoder.
  explicit Decoder(Source& source, Limits limits = {});
  // A decoder without a source, for ReadMessages only.
  explicit Decoder(Limits limits = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads type definitions up to the next value and decodes it into `value`.
  // A clean end of stream before the first byte gives the error "EOF".
  template <class T>
  [[nodiscard]] Status Decode(T& value) {
    return DecodeValue(TypeOf<T>(), &value);
  }

  // As Decode, into the record of description `type` at `value`.
  [[nodiscard]] Status DecodeValue(const TypeDesc& type, void* value);

  // Reads type definitions up to the next value and discards it.
  [[nodiscard]] Status Skip();

  // How far ReadMessages got.
  struct Progress {
    // Messages read; 0 when the value goes on beyond the messages given.
    std::size_t used = 0;
    // Whether a value was read (decoded, or discarded).
    bool value = false;
  };

  // For a caller that frames the stream itself: reads the first of
  // `messages` (whole messages, each without its length prefix, following
  // those read before): its type definitions and the value they may
  // precede, decoded into the record of description `type` at `value`, or
  // discarded when `type` is null. A value that goes on in the messages that
  // follow reads as many of them as it needs. When it needs more than were
  // given, nothing counts as read (`used` is 0): call again with the same
  // messages and the next one, and a fresh record. The bytes need only last
  // for the call.
  [[nodiscard]] Status ReadMessages(std::span<const std::span<const std::uint8_t>> messages,
                                    const TypeDesc* type, void* value, Progress& progress);

  // The limits this decoder enforces.
  [[nodiscard]] const Limits& limits() const { return limits_; }

 private:
  [[nodiscard]] Status Next(const TypeDesc* type, void* value);
  [[nodiscard]] Status ReadBody(internal::Cursor& cur, const TypeDesc* type, void* value,
                                bool& got_value);
  [[nodiscard]] bool NextMessage(internal::Cursor& cur, std::string& error);
  [[nodiscard]] bool SkipInterface(internal::Cursor& cur, std::string& error);
  [[nodiscard]] Status ReadMessage(const std::uint8_t*& data, std::size_t& size);
  [[nodiscard]] Status Fill(bool& end);
  [[nodiscard]] Status ReadCount(std::uint64_t& count);
  [[nodiscard]] Status Define(std::int64_t id, internal::Cursor& cur, std::size_t size);
  [[nodiscard]] Status Validate(std::int64_t id, std::size_t depth, std::size_t& height);
  [[nodiscard]] Status PlanFor(std::int64_t wire_id, const TypeDesc& type,
                               const internal::Plan*& plan, std::size_t depth);
  [[nodiscard]] Status Compatible(std::int64_t wire_id, const TypeDesc& type, std::size_t depth);
  [[nodiscard]] bool DecodeInto(std::int64_t wire_id, const TypeDesc& type, void* value,
                                internal::Cursor& cur, std::string& error);
  [[nodiscard]] bool DecodeStruct(const internal::Plan& plan, void* record, internal::Cursor& cur,
                                  std::string& error);
  [[nodiscard]] bool SkipValue(std::int64_t wire_id, internal::Cursor& cur, std::string& error);
  [[nodiscard]] bool Charge(std::size_t bytes, std::string& error);
  [[nodiscard]] std::string WireName(std::int64_t id) const;

  Source* source_ = nullptr;
  Limits limits_;

  // Read buffer, made on first use: bytes [pos_, end_) of buf_ are read but
  // not yet consumed.
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> big_;  // a message larger than the read buffer

  std::unordered_map<std::int64_t, std::unique_ptr<internal::WireType>> types_;
  std::size_t type_bytes_ = 0;
  std::size_t memory_left_ = 0;  // of max_value_memory, for the value being decoded
  std::map<std::pair<std::int64_t, const TypeDesc*>, std::unique_ptr<internal::Plan>> plans_;

  // During ReadMessages: the messages given, and how many were read.
  std::span<const std::span<const std::uint8_t>> given_;
  std::size_t given_read_ = 0;
  bool starved_ = false;                       // a value needed a message beyond those given
  std::vector<std::int64_t> reading_defined_;  // types defined by the reading under way
  // Types defined by a reading that ran out of messages: the same reading
  // comes again and defines each of them once more, which is then no error.
  std::vector<std::int64_t> replayed_;
};

}  // namespace gob

#endif  // GOB_DECODER_H_
