// The bytes of one reply, apart from any socket.
#ifndef RPC_INTERNAL_REPLY_H_
#define RPC_INTERNAL_REPLY_H_

#include <cstdint>
#include <vector>

#include <gob/encoder.h>
#include <gob/error.h>
#include <gob/type.h>
#include <reflect/describe.h>

#include "rpc/headers.h"

namespace rpc::internal {

// The record sent in place of the reply when the header carries an error: a
// struct with no fields and no name.
struct EmptyRecord {};
REFLECT_RECORD(rpc, EmptyRecord, (), ())
[[maybe_unused]] constexpr const char* gob_type_name(const EmptyRecord*) {
  return "";
}

// Appends to `out` the header, then the record of description `type` at
// `body`, or an EmptyRecord when `header.Error` is not empty.
[[nodiscard]] gob::Status AppendReply(gob::Encoder& encoder, const ReplyHeader& header,
                                      const gob::TypeDesc& type, const void* body,
                                      std::vector<std::uint8_t>& out);

}  // namespace rpc::internal

#endif  // RPC_INTERNAL_REPLY_H_
