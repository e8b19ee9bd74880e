#include "strfmt/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace strfmt {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool ValidRune(char32_t r) {
  return textbase::IsScalarValue(r);
}

// Writes exactly `digits` hex digits, most significant first and zero padded, dropping any higher
// bits; for example v 0x1F with 4 digits gives "001f".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kLowerHex[(v >> shift) & 0xF];
}

// Appends one character with the escapes of a quoted literal delimited by
// `quote`.
void AppendEscaped(std::string& out, char32_t r, char quote, bool ascii_only) {
  // The delimiter and the backslash are printable, so they must be escaped before the printability
  // test or they would be copied bare.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  // With ascii_only, every character at 0x80 or above skips the literal path and is escaped even
  // when printable.
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < U' ') {
    out += "\\x";
    AppendHex(out, r, 2);
    return;
  }
  // Surrogates and values past the Unicode range are swapped for kRuneError before the escape
  // width is chosen.
  if (!ValidRune(r)) r = kRuneError;
  // Characters in the basic plane take four digits, the rest eight: U+1F600 gives \U0001f600.
  if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// ---- floating point -------------------------------------------------------

// A non-negative decimal number 0.d1d2...dn times ten to the power `dp`;
// no leading or trailing zero digits (zero has no digits and dp 0).
struct Decimal {
  // Significant digits with no point; "125" with dp 2 is 0.125 times 100, i.e. 12.5.
  std::string digits;
  // Where the point sits relative to the first digit; 0.05 is digits "5" with dp -1.
  int dp = 0;
};

// Trims zero digits at both ends, keeping the value.
void Normalize(Decimal& d) {
  // Each dropped leading zero moves the point one place left: "0012" with dp 3 becomes "12" with
  // dp 1, both 1.2. An all-zero string becomes the canonical zero.
  std::size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    d.digits.clear();
    d.dp = 0;
    return;
  }
  d.digits.erase(0, lead);
  d.dp -= static_cast<int>(lead);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
}

// Reads the output of std::to_chars for a non-negative finite value in the
// scientific or fixed format.
Decimal ParseChars(std::string_view text) {
  Decimal d;
  std::size_t e = text.find_first_of("eE");
  std::string_view mant = text.substr(0, e);
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = text.substr(e + 1);
    // std::from_chars does not accept a leading '+', which to_chars writes in exponents such as
    // "e+03".
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
  }
  std::size_t point = mant.find('.');
  // Digits before the point, which with the exponent fix dp: "1.25e+03" has int_len 1 and exp 3,
  // giving digits "125" and dp 4, i.e. 1250.
  std::size_t int_len = point == std::string_view::npos ? mant.size() : point;
  d.digits.reserve(mant.size());
  for (char c : mant) {
    if (c != '.') d.digits += c;
  }
  d.dp = static_cast<int>(int_len) + exp;
  Normalize(d);
  return d;
}

// Formats a non-negative finite value with std::to_chars in `format`, with
// `prec` digits (or the shortest when prec < 0), narrowed to `bit_size`.
template <class... Prec>
Decimal ToDecimal(double v, int bit_size, std::chars_format format, Prec... prec) {
  // Large enough for any double in fixed notation plus the requested digits.
  std::size_t room = 400;
  ((room += static_cast<std::size_t>(prec)), ...);
  // The fold adds the precision, when one is passed, to the room. For bit_size 32 the value is
  // formatted as a float so the shortest digits are those of the float, not of the wider double.
  // On a to_chars error the result is the empty Decimal, the same as zero.
  std::string buf(room, '\0');
  std::to_chars_result r{};
  if (bit_size == 32) {
    r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(v), format, prec...);
  } else {
    r = std::to_chars(buf.data(), buf.data() + buf.size(), v, format, prec...);
  }
  if (r.ec != std::errc()) return {};
  return ParseChars(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

// Always writes a sign and at least two digits: 5 gives "e+05", -123 gives "e-123".
void AppendExponent(std::string& out, int exp, char e) {
  out += e;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// d.ddd e±xx with `prec` digits after the point.
void AppendE(std::string& out, const Decimal& d, int prec, char e) {
  // Uses the first digit (or '0' for zero), then prec digits after the point taken from the rest
  // and padded with zeros; digits "125", dp 4, prec 4 give "1.2500e+03". Digits past prec+1 are
  // not rounded here, so callers pass digits already rounded to that length.
  const int nd = static_cast<int>(d.digits.size());
  out += nd == 0 ? '0' : d.digits[0];
  if (prec > 0) {
    out += '.';
    int have = std::min(nd, prec + 1);
    if (have > 1) out.append(d.digits, 1, static_cast<std::size_t>(have - 1));
    out.append(static_cast<std::size_t>(prec - std::max(have - 1, 0)), '0');
  }
  AppendExponent(out, nd == 0 ? 0 : d.dp - 1, e);
}

// ddd.ddd with `prec` digits after the point.
void AppendF(std::string& out, const Decimal& d, int prec) {
  // The integer part is the first dp digits, padded with zeros when dp exceeds the digit count, or
  // a lone '0' when dp is not positive.
  const int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    int have = std::min(nd, d.dp);
    out.append(d.digits, 0, static_cast<std::size_t>(have));
    out.append(static_cast<std::size_t>(d.dp - have), '0');
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    // Fraction digit i sits at index dp+i; positions before or after the digits are zeros, so
    // digits "5", dp -1, prec 3 give "0.050".
    for (int i = 0; i < prec; ++i) {
      int j = d.dp + i;
      out += (j < 0 || j >= nd) ? '0' : d.digits[static_cast<std::size_t>(j)];
    }
  }
}

// Mantissa and binary exponent of a finite value at its width.
struct Binary {
  // Integer significand with the implicit leading bit included for normal values; the value is
  // mant times two to the power exp.
  std::uint64_t mant;
  int exp;
  bool neg;
};

// Inf and NaN are not handled here; FormatFloat returns for them before calling this.
Binary Decompose(double v, int bit_size) {
  if (bit_size == 32) {
    auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    int exp = static_cast<int>((bits >> 23) & 0xFF);
    std::uint64_t mant = bits & ((1u << 23) - 1);
    // A zero exponent field means zero or a subnormal: no implicit bit and the smallest exponent,
    // 1.
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= 1u << 23;
    }
    // Removing the bias and the fraction width makes mant an integer: 1.0f has field 127 and mant
    // 2^23, giving exp -23.
    return {mant, exp - 127 - 23, (bits >> 31) != 0};
  }
  auto bits = std::bit_cast<std::uint64_t>(v);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= std::uint64_t{1} << 52;
  }
  return {mant, exp - 1023 - 52, (bits >> 63) != 0};
}

// Decimal mantissa, 'p', binary exponent.
std::string FormatBinary(double v, int bit_size) {
  // The output has no normalisation: 1.0f prints as "8388608p-23". '+' is added by hand since
  // to_string writes only minus signs.
  Binary b = Decompose(v, bit_size);
  std::string out = b.neg ? "-" : "";
  out += std::to_string(b.mant);
  out += 'p';
  if (b.exp >= 0) out += '+';
  out += std::to_string(b.exp);
  return out;
}

// 0x1.hhhp±dd: the mantissa normalised to a leading 1.
std::string FormatHex(double v, int bit_size, int prec, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  Binary b = Decompose(v, bit_size);
  std::uint64_t mant = b.mant;
  int exp = b.exp;
  // Placing the leading 1 at bit 60 leaves exactly 60 bits, fifteen hex digits, below it.
  constexpr int kTop = 60;  // the leading 1 sits at this bit
  if (mant == 0) {
    exp = 0;
  } else {
    // The highest set bit is at most bit 52, so the shift is always positive.
    int shift = kTop - (63 - std::countl_zero(mant));
    mant <<= shift;
    // The exponent drops by the shift and rises by kTop so it belongs to the form 1.hhh: 1.0 (mant
    // 2^52, exp -52) shifts by 8 and gets exp 0, printing "0x1p+00".
    exp = exp - shift + kTop;
    // Rounds to prec hex digits by dropping the low bits, half to even: 1.5 at prec 0 has rest
    // equal to half and an odd 1, so it rounds up to 2.
    if (prec >= 0 && prec < 15) {
      int drop = 4 * (15 - prec);
      std::uint64_t rest = mant & ((std::uint64_t{1} << drop) - 1);
      std::uint64_t half = std::uint64_t{1} << (drop - 1);
      mant >>= drop;
      if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
      mant <<= drop;
      // A rounding carry past the leading digit (e.g. 1.fff rounding to 2.0) is moved back into
      // place by one bit and the exponent is raised.
      if ((mant >> (kTop + 1)) != 0) {
        mant >>= 1;
        ++exp;
      }
    }
  }
  std::string out = b.neg ? "-" : "";
  out += '0';
  out += upper ? 'X' : 'x';
  // The leading digit is 1 for any nonzero value and 0 for zero.
  out += static_cast<char>('0' + (mant >> kTop));
  std::string frac;
  for (int k = 1; k <= 15; ++k)
    frac += digits[(mant >> (kTop - 4 * k)) & 0xF];
  // Shortest output drops trailing zeros; a smaller prec cuts digits already rounded above; a
  // larger one pads zeros.
  if (prec < 0) {
    frac.erase(frac.find_last_not_of('0') + 1);
  } else if (prec < 15) {
    frac.resize(static_cast<std::size_t>(prec));
  } else {
    frac.append(static_cast<std::size_t>(prec - 15), '0');
  }
  // With no fraction digits the point is left out, as in "0x1p+00".
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  AppendExponent(out, exp, upper ? 'P' : 'p');
  return out;
}

}  // namespace

// Counts decoding steps: each step consumes the size DecodeRune reports and adds one.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

bool IsPrint(char32_t r) {
  // Printable ASCII is space through '~'; DEL and control characters are not.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  int cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // Outside ASCII, utf8proc categories from Lu through So (letters, marks, numbers, punctuation
  // and symbols) are printable; separators, such as the no-break space, and other categories are
  // not.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // kRuneError of size one marks a byte that did not decode; that byte is written as \x with its
    // own value, e.g. \xff, while a real U+FFFD in the text goes through AppendEscaped.
    if (r.value == kRuneError && r.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscaped(out, r.value, '"', ascii_only);
    }
    s.remove_prefix(r.size);
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  // Two extra bytes for the surrounding quotes.
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  // Invalid values are replaced before escaping; with the single quote as delimiter, a double
  // quote inside is not escaped.
  if (!ValidRune(r)) r = kRuneError;
  out += '\'';
  AppendEscaped(out, r, '\'', ascii_only);
  out += '\'';
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // Rejects undecodable bytes, the byte order mark, the backquote itself, DEL, and every control
    // character except tab, so a newline also makes this false.
    if (r.value == kRuneError && r.size == 1) return false;
    if (r.value == 0xFEFF || r.value == U'`' || r.value == 0x7F) return false;
    if (r.value < U' ' && r.value != U'\t') return false;
    s.remove_prefix(r.size);
  }
  return true;
}

std::string FormatFloat(double v, char fmt, int prec, int bit_size) {
  // Rounding to float first makes the NaN and Inf tests and every later step see the float value.
  if (bit_size == 32) v = static_cast<double>(static_cast<float>(v));
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  switch (fmt) {
    case 'b':
      return FormatBinary(v, bit_size);
    case 'x':
    case 'X':
      return FormatHex(v, bit_size, prec, fmt == 'X');
    default:
      break;
  }
  // signbit keeps the sign of negative zero, so -0.0 prints with a '-'.
  std::string out = std::signbit(v) ? "-" : "";
  const double a = std::fabs(v);
  const bool shortest = prec < 0;
  Decimal d;
  // The shortest digits are computed once and reused by e, f and g; explicit precisions recompute
  // them below.
  if (shortest) {
    d = ToDecimal(a, bit_size, std::chars_format::scientific);
  }
  const int nd = static_cast<int>(d.digits.size());
  switch (fmt) {
    case 'e':
    case 'E':
      if (shortest) {
        // The shortest exponent form shows every digit after the first.
        prec = std::max(nd - 1, 0);
      } else {
        d = ToDecimal(a, 64, std::chars_format::scientific, prec);
      }
      AppendE(out, d, prec, fmt);
      return out;
    case 'f':
      if (shortest) {
        // The shortest fixed form needs nd - dp fraction digits: 12.5 (digits "125", dp 2) gets
        // one.
        prec = std::max(nd - d.dp, 0);
      } else {
        d = ToDecimal(a, 64, std::chars_format::fixed, prec);
      }
      AppendF(out, d, prec);
      return out;
    case 'g':
    case 'G': {
      if (shortest) {
        prec = nd;
      } else {
        // For g, precision counts significant digits and zero means one; prec-1 scientific
        // fraction digits give exactly prec of them.
        if (prec == 0) prec = 1;
        d = ToDecimal(a, 64, std::chars_format::scientific, prec - 1);
      }
      const int n = static_cast<int>(d.digits.size());
      int eprec = prec;
      // eprec is the exponent from which the exponent form is used; it shrinks to the digit count
      // when prec asks for more digits than exist and no zeros are needed before the point. In
      // shortest mode it is 6, so 1e6 prints "1e+06" while 123456 stays fixed.
      if (eprec > n && n >= d.dp) eprec = n;
      if (shortest) eprec = 6;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        // Capping at the normalised digit count drops trailing zeros: %.3g of 1e10 has digits "1"
        // and prints "1e+10".
        if (prec > n) prec = n;
        AppendE(out, d, std::max(prec - 1, 0), fmt == 'g' ? 'e' : 'E');
      } else {
        // In fixed form a precision past the integer digits shows exactly the significant digits:
        // %.5g of 12.5 gives "12.5"; 0.0001 shortest gives "0.0001".
        if (prec > d.dp) prec = n;
        AppendF(out, d, std::max(prec - d.dp, 0));
      }
      return out;
    }
    default:
      // An unknown conversion yields '%' and the letter, after any sign already written.
      out += '%';
      out += fmt;
      return out;
  }
}

}  // namespace strfmt
