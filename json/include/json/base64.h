// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding).
#ifndef JSON_BASE64_H_
#define JSON_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reflect/reflect.h"

namespace json {

// The room decoding `text_len` bytes of base64 text may need: three bytes
// per whole group of four characters.
constexpr std::size_t Base64DecodedLen(std::size_t text_len) {
  return text_len / 4 * 3;
}

// Decodes `text` as padded standard base64. Carriage returns and line feeds
// are skipped wherever they occur; bits left over in the last group are not
// checked. On success `out` is replaced by a fresh sequence of the decoded
// bytes whose capacity is exactly Base64DecodedLen(text.size()). Any other
// character, missing or misplaced padding, or text after the padding fails
// with json::CorruptInputError at the offending offset, leaving `out` as it
// was.
[[nodiscard]] reflect::error DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out);

// Appends the padded standard base64 form of `bytes` to `out`.
void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes);

namespace internal {

// Decodes `text` into `dst`, which has room for Base64DecodedLen(text.size())
// bytes. Returns the number of bytes written, or -1 - offset on failure
// (so -1 means offset 0).
std::int64_t DecodeBase64Into(std::string_view text, std::uint8_t* dst);

}  // namespace internal
}  // namespace json

#endif  // JSON_BASE64_H_
