// Writing JSON texts: numbers and strings.
#ifndef JSON_WRITE_H_
#define JSON_WRITE_H_

#include <string>
#include <string_view>

#include "reflect/reflect.h"

namespace json {

// Appends `x` as a JSON number: the shortest decimal text that reads back as
// the same double; plain notation when x is 0 or 1e-6 <= |x| < 1e21 (no
// decimal point for whole numbers: 1428537600, 1428537600.5), exponent
// notation otherwise, with a one-digit negative exponent written without a
// leading zero (1e-7, 1.5e+21). NaN and infinities cannot be written: they
// give json::UnsupportedValueError and leave `out` unchanged.
[[nodiscard]] reflect::error AppendFloat64(std::string& out, double x);

// Appends `text` as a JSON string: quotes, backslash and control characters
// escaped (\", \\, \b, \f, \n, \r, \t, else \u00XX), other UTF-8 kept as it
// is; bytes that are not valid UTF-8 become U+FFFD, one per byte.
void AppendString(std::string& out, std::string_view text);

// Appends the JSON text `text` without the blanks (spaces, tabs, line feeds,
// carriage returns) between its tokens; what is inside its strings is kept
// as it is. `text` is not checked: a text that is not JSON is compacted as
// far as its quotes allow.
void AppendCompact(std::string& out, std::string_view text);

}  // namespace json

#endif  // JSON_WRITE_H_
