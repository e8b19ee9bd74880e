/*
 * Encodes one reply, header then body; a reply with an error sends an empty record in place of the
 * body, so the reader still finds two values.
 */
#include "rpc/internal/reply.h"

namespace rpc::internal {

gob::Status AppendReply(gob::Encoder& encoder, const ReplyHeader& header, const gob::TypeDesc& type,
                        const void* body, std::vector<std::uint8_t>& out) {
  if (auto err = encoder.Encode(header, out)) return err;
  if (!header.Error.empty()) return encoder.Encode(EmptyRecord{}, out);
  return encoder.EncodeValue(type, body, out);
}

}  // namespace rpc::internal
