// The gob encoder: writes records as a Go gob stream.
#ifndef GOB_ENCODER_H_
#define GOB_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gob/error.h"
#include "gob/limits.h"
#include "gob/type.h"

namespace gob {

// Encodes values onto one stream (one connection). It remembers which types
// it has defined, so each type definition is sent once, before its first
// use. Not thread-safe: one writer at a time.
//
// Wire compatibility with Go: fields holding zero values (0, false, "", empty
// byte sequence or vector, absent pointer) are omitted; a record member is
// always sent; type ids are given and definitions sent in the order Go's
// encoder uses (a record before its members' types, a slice's element type
// before the slice's own id).
class Encoder {
 public:
  // `first_type_id` is the id given to the first type defined.
  explicit Encoder(std::int64_t first_type_id = kFirstUserTypeId) : next_id_(first_type_id) {}

  // Appends to `out` the messages for `value`: definitions of types not yet
  // sent, then the value. On failure (a message above kMaxMessageSize, an
  // absent element inside a vector) `out` and the encoder are unchanged.
  template <class T>
  [[nodiscard]] Status Encode(const T& value, std::vector<std::uint8_t>& out) {
    return EncodeValue(TypeOf<T>(), &value, out);
  }

  // As Encode, for a record of description `type` at `value`.
  [[nodiscard]] Status EncodeValue(const TypeDesc& type, const void* value,
                                   std::vector<std::uint8_t>& out);

 private:
  struct Defined {
    const TypeDesc* type;  // a kStruct or kSlice description
    std::int64_t id;
    std::string name;
  };

  [[nodiscard]] std::int64_t IdOf(const TypeDesc* type) const;
  void Assign(const TypeDesc* type, bool as_element);
  void SendDefinitions(const TypeDesc* type, std::size_t first_new, std::vector<bool>& sent,
                       std::vector<std::uint8_t>& out) const;
  void AppendDefinition(const Defined& d, std::vector<std::uint8_t>& out) const;
  [[nodiscard]] Status EncodeBody(const TypeDesc& type, const void* value,
                                  std::vector<std::uint8_t>& out) const;

  std::int64_t next_id_;
  std::vector<Defined> defined_;
};

}  // namespace gob

#endif  // GOB_ENCODER_H_
