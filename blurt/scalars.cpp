// The scalar printers: booleans, integers, floating-point and complex numbers,
// and addresses.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "blurt/internal/common.h"
#include "strfmt/text.h"

namespace blurt::internal {

void printBool(Writer& w, bool val) {
  w.Write(val ? trueBytes : falseBytes);
}

void printInt(Writer& w, std::int64_t val, int base) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, val, base);
  w.Write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void printUint(Writer& w, std::uint64_t val, int base) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, val, base);
  w.Write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

namespace {

// The shortest text that reads back as the same value at the given width,
// plain for exponents from -4 to 5, else in exponent form.
std::string formatFloat(double val, int precision) {
  return strfmt::FormatFloat(val, 'g', -1, precision);
}

// Writes the number whose shortest scientific form (d.ddde±dd, as
// std::to_chars gives it for a magnitude) is sci to end, with a minus sign
// when `negative`: in exponent form when the decimal exponent is below -4 or
// 6 and above, else in plain form.
void writeShortest(Writer& w, const char* sci, const char* end, bool negative) {
  // d[.ddd]e±dd: the digits, without trailing zeros, and the exponent.
  char digits[64];
  int nd = 0;
  const char* p = sci;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  int exp = 0;
  if (p != end) {
    ++p;
    const bool negative_exp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, end, exp);
    if (negative_exp) exp = -exp;
  }
  while (nd > 0 && digits[nd - 1] == '0')
    --nd;
  const int dp = nd == 0 ? 0 : exp + 1;  // digits before the point
  char out[64];
  char* o = out;
  if (negative) *o++ = '-';
  const int x = dp - 1;
  if (nd != 0 && (x < -4 || x >= 6)) {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(nd - 1));
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = x < 0 ? '-' : '+';
    const int ax = x < 0 ? -x : x;
    if (ax < 10) *o++ = '0';
    o = std::to_chars(o, out + sizeof out, ax).ptr;
  } else {
    if (dp > 0) {
      const int have = std::min(nd, dp);
      std::memcpy(o, digits, static_cast<std::size_t>(have));
      o += have;
      for (int i = have; i < dp; ++i)
        *o++ = '0';
    } else {
      *o++ = '0';
    }
    const int frac = std::max(nd - dp, 0);
    if (frac > 0) {
      *o++ = '.';
      for (int i = 0; i < frac; ++i) {
        const int j = dp + i;
        *o++ = j < 0 || j >= nd ? '0' : digits[j];
      }
    }
  }
  w.Write(std::string_view(out, static_cast<std::size_t>(o - out)));
}

}  // namespace

// The same text as formatFloat, written from the shortest scientific form
// of std::to_chars without building strings: the shortest digits in
// exponent form (d.ddde±dd) when the decimal exponent is below -4 or 6 and
// above, else in plain form (ddd.ddd). NaN and the infinities, and anything
// to_chars declines, take formatFloat.
void printFloat(Writer& w, double val, int precision) {
  if (precision == 32) val = static_cast<double>(static_cast<float>(val));
  char sci[48];
  const double a = std::fabs(val);
  const std::to_chars_result r =
      std::isfinite(val)
          ? (precision == 32
                 ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(a),
                                 std::chars_format::scientific)
                 : std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific))
          : std::to_chars_result{sci, std::errc::value_too_large};
  if (r.ec != std::errc()) {
    w.Write(formatFloat(val, precision));
    return;
  }
  writeShortest(w, sci, r.ptr, std::signbit(val));
}

void printFloat64Value(Writer& w, const reflect::Value& v) {
  if constexpr (sizeof(long double) != sizeof(double)) {
    // A long double wider than a double prints at a double's precision,
    // except beyond a double's range, where the double would be infinite or
    // zero: there with its own shortest digits.
    if (v.type()->size() == sizeof(long double)) {
      long double ld = 0;
      std::memcpy(&ld, v.storage(), sizeof ld);
      const double d = static_cast<double>(ld);
      if (std::isfinite(ld) && (!std::isfinite(d) || (d == 0 && ld != 0))) {
        char sci[64];
        const std::to_chars_result r =
            std::to_chars(sci, sci + sizeof sci, std::fabs(ld), std::chars_format::scientific);
        if (r.ec == std::errc()) {
          writeShortest(w, sci, r.ptr, std::signbit(ld));
          return;
        }
      }
    }
  }
  printFloat(w, v.Float(), 64);
}

void printComplex(Writer& w, double re, double im, int floatPrecision) {
  w.Write(openParenBytes);
  printFloat(w, re, floatPrecision);
  if (im >= 0) w.Write(plusBytes);
  printFloat(w, im, floatPrecision);
  w.Write(iBytes);
  w.Write(closeParenBytes);
}

void printHexPtr(Writer& w, std::uintptr_t p) {
  if (p == 0) {
    w.Write(nilAngleBytes);
    return;
  }
  char buf[18];
  char* end = buf + sizeof buf;
  char* b = end;
  while (p != 0) {
    *--b = hexDigits[p & 0xf];
    p >>= 4;
  }
  *--b = 'x';
  *--b = '0';
  w.Write(std::string_view(b, static_cast<std::size_t>(end - b)));
}

}  // namespace blurt::internal
