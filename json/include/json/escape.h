// Reading one escape sequence of a JSON string.
#ifndef JSON_ESCAPE_H_
#define JSON_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// What an escaped surrogate without its partner (\ud800 alone, \udc80
// alone) becomes.
enum class LoneSurrogate {
  kReplace,  // U+FFFD, as the payload reader does
  kByte,     // \udc80 to \udcff become the bytes 0x80 to 0xFF they stand
             // for (how bytes that are not UTF-8 are written into JSON text
             // and read back exactly); any other lone surrogate is U+FFFD
};

// Reads the escape sequence at text[i] (a backslash): \" \\ \/ \b \f \n \r
// \t, or \uXXXX, a high and low surrogate pair read as one character.
// Appends what it stands for to `out`, UTF-8 encoded, and returns the index
// just after it; returns 0 and appends nothing when the sequence is cut
// short, has no four hexadecimal digits or is not one of these.
[[nodiscard]] std::size_t ReadEscape(std::string_view text, std::size_t i, std::string& out,
                                     LoneSurrogate lone);

}  // namespace json

#endif  // JSON_ESCAPE_H_
