// Reading JSON into C++ values.
//
// Unmarshal fills a value from JSON text by these rules:
//
// - The whole text is first checked to be one well-formed JSON value
//   (surrounded by optional white space, nested at most kMaxDepth deep);
//   otherwise the result is a json::SyntaxError and nothing is set.
// - Objects fill described records (REFLECT_RECORD). A key selects the
//   member whose JSON name (see json::MemberName) equals it, else the first
//   member whose JSON name equals it under simple Unicode case folding.
//   Keys are unescaped before matching; unknown keys are skipped; a repeated
//   key reads again into the same member.
// - JSON null makes sequences and maps absent (std::nullopt, or empty when
//   the type cannot be absent), is handed to types with their own reader,
//   and leaves everything else unchanged.
// - Arrays are read element by element into the existing sequence, which
//   grows to capacity max(4, cap + cap/2) whenever the next element does not
//   fit; an empty array gives a present, empty sequence.
// - A byte sequence (std::uint8_t elements) is also read from a JSON string
//   holding padded standard base64; its capacity is then 3 * (length / 4) of
//   the unescaped text.
// - Strings are unescaped (surrogate pairs joined); unpaired surrogates and
//   invalid UTF-8 bytes become U+FFFD.
// - Numbers are read as the nearest value of the target type; a number out
//   of the type's range, or with a fraction or exponent for an integer, does
//   not fit.
// - A value of the wrong JSON kind for its target, a number that does not
//   fit, or bad base64 leaves the target unchanged; reading goes on, and the
//   first such problem (json::UnmarshalTypeError, json::CorruptInputError)
//   is the result. An error from a type's own UnmarshalJSON ends reading at
//   once and is the result.
#ifndef JSON_JSON_H_
#define JSON_JSON_H_

#include <cstddef>
#include <string_view>

#include "json/errors.h"
#include "json/internal/codec.h"
#include "reflect/reflect.h"

namespace json {

// The deepest nesting of arrays and objects that the reader accepts.
inline constexpr std::size_t kMaxDepth = 10000;

// Reads the JSON `text` into `out` by the rules above. T is a described
// record, bool, an integer or floating-point type, std::string, a
// std::vector or std::optional<std::vector> of those, a map from
// std::string (optionally in std::optional), or a type with a member
// `reflect::error UnmarshalJSON(std::string_view raw)` that reads its own
// JSON value (it receives the raw text of the value, "null" included).
template <class T>
[[nodiscard]] reflect::error Unmarshal(std::string_view text, T& out) {
  return internal::Decode(text, *internal::CodecOf<T>(), &out);
}

}  // namespace json

#endif  // JSON_JSON_H_
