// The gob decoder: reads records from a Go gob stream.
#ifndef GOB_DECODER_H_
#define GOB_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

// Decodes the values of one stream (one connection) from a `Source`. It
// keeps the stream's type definitions, which may come in any order, with any
// ids, and may refer to ids defined later. Record fields are matched by name;
// fields the record does not know are skipped whatever their wire type;
// fields that were not sent keep their values (decode into fresh records).
// Wire types that are recursive, nest deeper than the limit, or involve
// interface values are rejected with an error. Not thread-safe.
//
// Every error is a value; after an error inside a message the stream stays
// in step (the whole message has been read), while after an error reading
// the stream itself (end of stream, a truncated or oversized message) the
// decoder should be abandoned.
class Decoder {
 public:
  // Reads from `source`, which must outlive the decoder.
  explicit Decoder(Source& source, Limits limits = {});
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

 private:
  [[nodiscard]] Status Next(const TypeDesc* type, void* value);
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

  Source& source_;
  Limits limits_;

  // Read buffer: bytes [pos_, end_) of buf_ are read but not yet consumed.
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> big_;  // a message larger than the read buffer

  std::unordered_map<std::int64_t, std::unique_ptr<internal::WireType>> types_;
  std::size_t type_bytes_ = 0;
  std::size_t memory_left_ = 0;  // of max_value_memory, for the value being decoded
  std::map<std::pair<std::int64_t, const TypeDesc*>, std::unique_ptr<internal::Plan>> plans_;
};

}  // namespace gob

#endif  // GOB_DECODER_H_
