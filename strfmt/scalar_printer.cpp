// Scalars rendered by the flags, width and precision of the directive being
// printed: quoted text, bytes in hexadecimal, integers in any base, and
// floating-point numbers. (Padding, characters and complex numbers, which are
// small, are inline in printer.h.)
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "printer.h"

namespace strfmt::internal {

// Truncates to the precision before quoting, so the precision counts characters of the text and
// not of the literal; the result is always padded with blanks.
void ScalarPrinter::FmtQ(std::string_view s) {
  s = Truncate(s);
  std::string q;
  if (f_.sharp && CanBackquote(s)) {
    q.reserve(s.size() + 2);
    q += '`';
    q += s;
    q += '`';
  } else {
    AppendQuoted(q, s, f_.plus);
  }
  PadText(q);
}

// Prints only the first `prec` bytes when a shorter precision is given.
void ScalarPrinter::FmtSbx(std::string_view s, const char* digits) {
  std::size_t length = s.size();
  if (f_.prec_present && static_cast<std::size_t>(f_.prec) < length) {
    length = static_cast<std::size_t>(f_.prec);
  }
  bool zero = std::exchange(f_.zero, false);
  long long width = 2 * static_cast<long long>(length);
  // With no bytes to print, only the width is filled, in blanks, since the '0' flag was cleared
  // above.
  if (width == 0) {
    if (f_.wid_present) WritePadding(f_.wid);
    f_.zero = zero;
    return;
  }
  // The printed length decides the padding: with ' ' and '#', 3 bytes take 3*4 + 2 = 14 characters
  // ("0xaa 0xbb 0xcc"); with '#' alone, one "0x" for the whole run adds 2.
  if (f_.space) {
    if (f_.sharp) width *= 2;
    width += static_cast<long long>(length) - 1;
  } else if (f_.sharp) {
    width += 2;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf += ' ';
      if (f_.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[i]);
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
  f_.zero = zero;
}

void ScalarPrinter::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb,
                               const char* digits) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Unsigned negation gives the magnitude; for the most negative int64 it yields 2^63, which still
  // prints correctly as an unsigned value.
  if (negative) u = -u;
  long long prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // A precision of 0 prints no digits for zero, only blank padding to the width.
    if (prec == 0 && u == 0) {
      bool zero = std::exchange(f_.zero, false);
      WritePadding(f_.wid_present ? f_.wid : 0);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // The '0' flag with a width becomes a least number of digits, minus one for the sign: %05d of
    // -42 gives prec 4, so "0042", then "-0042".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }
  // Built backwards, then reversed.
  std::string s;
  do {
    s += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<long long>(s.size()) < prec)
    s += '0';
  // Prefixes are added reversed because the string is reversed at the end; s.back() is the most
  // significant digit, so octal gains a leading '0' only when it lacks one.
  if (f_.sharp) {
    switch (base) {
      case 2:
        s += "b0";
        break;
      case 8:
        if (s.back() != '0') s += '0';
        break;
      case 16:
        s += digits[16];
        s += '0';
        break;
      default:
        break;
    }
  }
  if (verb == 'O') s += "o0";
  if (negative) {
    s += '-';
  } else if (f_.plus) {
    s += '+';
  } else if (f_.space) {
    s += ' ';
  }
  std::reverse(s.begin(), s.end());
  // Zeros were already placed as digits, so any padding left over is done in blanks.
  bool zero = std::exchange(f_.zero, false);
  Pad(s);
  f_.zero = zero;
}

void ScalarPrinter::FmtFloat(double v, int size, char verb, int prec) {
  // The directive's precision overrides the default the caller passes.
  if (f_.prec_present) prec = f_.prec;
  FmtNumber(FormatFloat(v, verb, prec, size), verb, prec);
}

void ScalarPrinter::FmtNumber(std::string num, char verb, int prec) {
  // Gives every number a sign character at index 0, so the checks below can look at num[1] for the
  // first character after the sign.
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Not numbers: never padded with zeros; NaN shows a sign only when asked.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    PadText(num);
    return;
  }
  if (f_.sharp && verb != 'b') {
    // Keep the decimal point, and for %g the trailing zeros.
    int digits = 0;
    // Only %g, %G and %x get trailing zeros, up to `prec` significant digits (6 when negative);
    // other verbs get just the point. Example: %#g of 1 turns "+1" into "+1." and then "+1.00000".
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec < 0 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // For %x the letter 'e' is a hex digit, so only 'p' starts the exponent there; the exponent
      // is set aside and appended again after the zeros.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone "0" counts as one significant digit, though no nonzero digit was seen.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }
  // With zeros and a width, the sign is written first and then the zeros: %+08.2f of 3.14 gives
  // "+0003.14".
  if (f_.plus || num[0] != '+') {
    // A sign goes before any zero padding.
    if (f_.zero && f_.wid_present && f_.wid > static_cast<long long>(num.size())) {
      buf += num[0];
      WritePadding(f_.wid - static_cast<long long>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // An implicit '+' is dropped before padding.
  Pad(std::string_view(num).substr(1));
}

}  // namespace strfmt::internal
