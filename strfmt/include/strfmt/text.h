// Text renderings of scalars shared by the printers: UTF-8 reading, quoting
// of text and characters, and decimal (and binary-exponent) rendering of
// floating-point numbers.
#ifndef STRFMT_TEXT_H_
#define STRFMT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "textbase/utf8.h"

namespace strfmt {

// The replacement character, given for bytes that are not well-formed UTF-8.
inline constexpr char32_t kRuneError = textbase::kReplacementChar;
// The largest Unicode code point.
inline constexpr char32_t kMaxRune = textbase::kMaxCodePoint;

// One character read from the front of a byte string: `value`, the
// character (kRuneError for a malformed byte), and `size`, the bytes used
// (1-4, 1 for a malformed byte, 0 for empty input).
using Rune = textbase::DecodedRune;

// Reads the UTF-8 character at the front of `s`. A byte that does not begin a
// well-formed sequence (stray continuation byte, cut-short or over-long
// sequence, encoded surrogate, value above U+10FFFF) gives {kRuneError, 1}.
inline Rune DecodeRune(std::string_view s) noexcept {
  return textbase::DecodeUtf8(s);
}

// The number of characters in `s`, each malformed byte counting as one.
std::size_t RuneCount(std::string_view s);

// Appends the UTF-8 encoding of `r`; a surrogate or a value above U+10FFFF is
// appended as U+FFFD.
inline void AppendRune(std::string& out, char32_t r) {
  textbase::AppendUtf8(out, r);
}

// Whether `r` is printable: a letter, mark, number, punctuation character or
// symbol by the Unicode classification, or the space U+0020.
bool IsPrint(char32_t r);

// Appends `s` as a double-quoted literal: quotation mark and backslash get a
// backslash, printable characters stay as they are (with `ascii_only`, only
// printable ASCII does), \a \b \f \n \r \t \v for those controls, \xhh for
// other characters below U+0020 and for bytes that are not well-formed
// UTF-8, \uhhhh for other characters up to U+FFFF (U+007F included), and
// \Uhhhhhhhh beyond.
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only = false);

// `s` as a double-quoted literal (see AppendQuoted).
std::string Quote(std::string_view s);

// Appends the character `r` as a single-quoted literal by the rules of
// AppendQuoted, with the apostrophe escaped instead of the quotation mark; a
// surrogate or a value above U+10FFFF is quoted as U+FFFD.
void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only = false);

// Whether `s` can be written unchanged between backquotes on one line: valid
// UTF-8 with no backquote, no U+FEFF, no U+007F and no control character
// other than the tab.
bool CanBackquote(std::string_view s);

// Renders `v`, first narrowed to `bit_size` (32 or 64) bits, in the format
// `fmt`:
//   'e', 'E'  d.ddddde±dd (at least two exponent digits)
//   'f'       ddd.dddd, no exponent
//   'g', 'G'  'e' for exponents below -4 or from the precision up (from 6 up
//             when `prec` is -1), 'f' otherwise; no trailing zeros
//   'b'       decimal mantissa and binary exponent: 4503599627370496p-52
//   'x', 'X'  hexadecimal mantissa and binary exponent: 0x1.8p+01
// `prec` is the number of digits after the point ('e', 'f', 'x'), the number
// of significant digits ('g'), or -1 for the fewest digits that read back as
// the same value. NaN is "NaN", the infinities "+Inf" and "-Inf"; negative
// values (negative zero too) start with '-'.
std::string FormatFloat(double v, char fmt, int prec, int bit_size);

}  // namespace strfmt

#endif  // STRFMT_TEXT_H_
