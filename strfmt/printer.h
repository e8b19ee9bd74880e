// The printer behind the print family, shared by strfmt's own sources (not
// installed): the state of one print operation and of the directive being
// printed, and what its parts give one another. The parts:
//
//   directives.cpp          the directive parser and the print family's
//                           entry points
//   value_printer.cpp       printing by verb: the walk over values, their
//                           methods and the faults they raise
//   scalar_printer.cpp      scalars rendered by the directive's flags
//   map_key_order.cpp       the order maps print their keys in
//   formatter_registry.cpp  the types known to be Formatters
//
// What runs once per character or per value and is small stays inline here.
#ifndef STRFMT_PRINTER_H_
#define STRFMT_PRINTER_H_

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reflect/reflect.h"
#include "strfmt/strfmt.h"
#include "strfmt/text.h"

namespace strfmt::internal {

// ---- texts and helpers shared by the parts -----------------------------------

// A null value, and an absent argument.
inline constexpr std::string_view kNilAngle = "<nil>";
// A null map, slice or interface slot under %#v, after its type name.
inline constexpr std::string_view kNilParen = "(nil)";
// A handle that designates no value.
inline constexpr std::string_view kInvalidValue = "<invalid reflect.Value>";
// The type name of a Formatter argument whose type is not described.
inline constexpr std::string_view kUnnamedFormatter = "strfmt.Formatter";
// The digits of the bases up to 16, then the letter of the "0x" prefix.
inline constexpr char kLowerDigits[] = "0123456789abcdefx";
// As kLowerDigits, in capitals ("0X").
inline constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Whether `k` is a signed integer kind.
inline bool IsIntKind(reflect::Kind k) {
  return k >= reflect::Kind::Int && k <= reflect::Kind::Int64;
}
// Whether `k` is an unsigned integer kind, uintptr included.
inline bool IsUintKind(reflect::Kind k) {
  return k >= reflect::Kind::Uint && k <= reflect::Kind::Uintptr;
}

// The value of dynamic type `r` holds, with every interface slot on the way
// unwrapped; empty when a slot holds nothing.
inline reflect::AnyRef Unpack(reflect::AnyRef r) {
  while (r && r.type->kind() == reflect::Kind::Interface)
    r = reflect::Value::Of(r).Interface();
  return r;
}

// ---- the types known to be Formatters (formatter_registry.cpp) ---------------

// Turns the storage of a value of a registered type into its Formatter.
using FormatterCast = Formatter* (*)(void* storage);

// The cast RegisterFormatter recorded for values of `type`; null when `type`
// was not registered. Safe from any thread, also while types are registered;
// cheap (no lock) while none is.
FormatterCast FindFormatterCast(const reflect::Type* type);

// ---- the order of map keys (map_key_order.cpp) -------------------------------

// Sorts the keys of one map into the order maps print them in, keeping keys
// that compare equal in their order: numbers, text and addresses by value,
// false before true, NaN first, records and arrays element by element,
// interface slots with nothing first and then by held type name and value.
void SortMapKeys(std::vector<reflect::Value>& keys);

// ---- the directive being printed ---------------------------------------------

// The flags, width and precision of a directive.
struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // '+' under the verb 'v'
  bool sharp_v = false;  // '#' under the verb 'v'
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

// Renders scalars into the output of a print operation by the flags, width
// and precision of the directive being printed: padding, text, quoted text
// and characters, bytes in hexadecimal, integers in any base, floating-point
// and complex numbers (scalar_printer.cpp; the small ones here, inline).
// Every rendering leaves the flags as it found them.
class ScalarPrinter {
 public:
  // The operation's output so far.
  std::string buf;

  // Appends `n` bytes of padding, zeros under the '0' flag and blanks
  // otherwise; nothing when `n` is not positive.
  void WritePadding(long long n) {
    if (n <= 0) return;
    buf.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
  }
  // Appends `s` padded to the width (counted in characters), on the left or
  // under the '-' flag on the right; zeros only where the '0' flag allows.
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      buf.append(s);
      return;
    }
    long long width = f_.wid - static_cast<long long>(RuneCount(s));
    if (!f_.minus) {
      WritePadding(width);
      buf.append(s);
    } else {
      buf.append(s);
      WritePadding(width);
    }
  }
  // Appends text padded with blanks, whatever the '0' flag says.
  void PadText(std::string_view s) {
    bool zero = std::exchange(f_.zero, false);
    Pad(s);
    f_.zero = zero;
  }
  // `s` cut to the precision, counted in characters; all of `s` without one.
  std::string_view Truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    std::size_t at = 0;
    for (int n = 0; n < f_.prec && at < s.size(); ++n)
      at += DecodeRune(s.substr(at)).size;
    return s.substr(0, at);
  }

  // Appends text as it is (%s).
  void FmtS(std::string_view s) { PadText(Truncate(s)); }
  // Appends text as a double-quoted literal, ASCII only under '+', or between
  // backquotes under '#' where it can be (%q).
  void FmtQ(std::string_view s);
  // Appends the bytes of `s` as two hexadecimal digits each from `digits`
  // (kLowerDigits or kUpperDigits), up to the precision; '#' adds the "0x"
  // prefix, ' ' a blank between bytes (%x, %X).
  void FmtSbx(std::string_view s, const char* digits);
  // Appends the integer `u` (two's complement when `is_signed`) in `base`
  // with `digits`: precision as the least number of digits, the '0' flag as
  // zeros up to the width, '#' for the base's prefix, '+' and ' ' for the
  // sign of non-negative numbers; the verb 'O' adds "0o".
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  // Appends `u` in lower-case hexadecimal, with "0x" when `leading0x`.
  void Fmt0x64(std::uint64_t u, bool leading0x) {
    bool sharp = std::exchange(f_.sharp, leading0x);
    FmtInteger(u, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
  }
  // Appends the character `u` (U+FFFD beyond the Unicode range) (%c).
  void FmtC(std::uint64_t u);
  // Appends the character `u` as a single-quoted literal, ASCII only under
  // '+' (%q).
  void FmtQc(std::uint64_t u);
  // Appends `u` as "U+" and at least four (or precision) hexadecimal digits;
  // '#' adds the character quoted when it is printable (%U).
  void FmtUnicode(std::uint64_t u);
  // Appends `v`, narrowed to `size` (32 or 64) bits, in the conversion
  // `verb` of FormatFloat with the directive's precision, else `prec`: the
  // sign by the '+' and ' ' flags (NaN signed only on request), zero padding
  // after the sign, and under '#' the decimal point and %g's trailing zeros
  // kept.
  void FmtFloat(double v, int size, char verb, int prec);
  // Appends `num`, a number FormatFloat wrote for `verb` and `prec`, with
  // FmtFloat's sign, padding and '#' rules.
  void FmtNumber(std::string num, char verb, int prec);
  // Appends `c`, of `size` (64 or 128) bits, as "(re±imi)", each part as
  // FmtFloat renders it with half the size.
  void FmtComplex(std::complex<double> c, int size, char verb, int prec);

 protected:
  // The directive being printed.
  Flags f_;
};

// These run once per value printed, from the walk's renderings by verb.

inline void ScalarPrinter::FmtC(std::uint64_t u) {
  std::string s;
  AppendRune(s, u > kMaxRune ? kRuneError : static_cast<char32_t>(u));
  PadText(s);
}

inline void ScalarPrinter::FmtQc(std::uint64_t u) {
  std::string s;
  AppendQuotedRune(s, u > kMaxRune ? kRuneError : static_cast<char32_t>(u), f_.plus);
  PadText(s);
}

inline void ScalarPrinter::FmtUnicode(std::uint64_t u) {
  long long prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string hex;
  std::uint64_t x = u;
  do {
    hex += kUpperDigits[x & 0xF];
    x >>= 4;
  } while (x != 0);
  while (static_cast<long long>(hex.size()) < prec)
    hex += '0';
  std::reverse(hex.begin(), hex.end());
  std::string s = "U+" + hex;
  if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += '\'';
  }
  PadText(s);
}

inline void ScalarPrinter::FmtComplex(std::complex<double> c, int size, char verb, int prec) {
  bool plus = f_.plus;
  buf += '(';
  FmtFloat(c.real(), size / 2, verb, prec);
  f_.plus = true;  // the imaginary part always has its sign
  FmtFloat(c.imag(), size / 2, verb, prec);
  buf += "i)";
  f_.plus = plus;
}

// ---- one print operation -----------------------------------------------------

// One print operation: its output so far, the directive being printed (the
// State a Formatter is handed), and the walk over its arguments' values. Made
// afresh for every operation; not for use by several threads at once.
class Printer final : public State, public ScalarPrinter {
 public:
  // Whether the flag `c` was given; '+' and '#' also under the verb 'v'.
  bool Flag(char c) const override {
    switch (c) {
      case '-':
        return f_.minus;
      case '+':
        return f_.plus || f_.plus_v;
      case '#':
        return f_.sharp || f_.sharp_v;
      case ' ':
        return f_.space;
      case '0':
        return f_.zero;
      default:
        return false;
    }
  }
  // The width, when one was given.
  std::optional<int> Width() const override {
    return f_.wid_present ? std::optional<int>(f_.wid) : std::nullopt;
  }
  // The precision, when one was given.
  std::optional<int> Precision() const override {
    return f_.prec_present ? std::optional<int>(f_.prec) : std::nullopt;
  }
  // Appends a Formatter's output.
  void Write(std::string_view bytes) override { buf.append(bytes); }

  // The flags, width and precision of the directive being printed, which
  // the directive parser sets before each PrintArg.
  Flags& directive() { return f_; }

  // Prints one argument by `verb` with the directive's flags: its type
  // (%T), its address (%p), a Formatter's own rendering, its Error or
  // String method's text, or its value (value_printer.cpp).
  void PrintArg(const Arg& a, char32_t verb);

  // Appends the marker "%!<verb>(<what>)" of a directive that does not fit.
  void Marker(char32_t verb, std::string_view what) {
    buf += "%!";
    AppendRune(buf, verb);
    buf += '(';
    buf += what;
    buf += ')';
  }

 private:
  // ---- the walk (value_printer.cpp) ----
  // Those used once there are defined inline there, and only there.

  // Prints an argument that is a Formatter: its type, its address, or what
  // its Format writes.
  void PrintFormatterArg(const Arg& a, char32_t verb);
  // Prints an absent argument.
  void PrintNil(char32_t verb);

  // Prints the value `v` (empty at the top of an operation) by `verb`,
  // `depth` levels inside the argument: the values inside it with their own
  // methods, a pointer to a container at the top as '&' and the container.
  void PrintValue(const reflect::Value& v, char32_t verb, int depth);
  // Prints `r` through its Formatter, Error or String method when it has one
  // for `verb`. Returns whether it did (a fault it raised included).
  bool HandleMethods(reflect::AnyRef r, char32_t verb);
  // Calls `f`'s Format with this directive; a throw is printed as a fault.
  void CallFormat(Formatter* f, char32_t verb);
  // Prints the fault `what` thrown by `method` of `r` (empty for Format) as
  // "%!<verb>(PANIC=<method> method: <what>)"; "<nil>" when `r` is a null
  // pointer.
  void Fault(reflect::AnyRef r, char32_t verb, std::string_view method, const std::string& what);

  // The scalars by verb. `v` is the value a scalar came from, for the marker
  // of a verb it does not take (empty for a method's text).

  // Prints a bool (%t %v).
  void PrintBool(bool b, char32_t verb, const reflect::Value& v);
  // Prints an integer (%v %d %b %o %O %x %X %c %q %U); under %#v an unsigned
  // one in hexadecimal with "0x".
  void PrintInteger(std::uint64_t u, bool is_signed, char32_t verb, const reflect::Value& v);
  // Prints a floating-point number of `size` bits (%v %b %e %E %f %F %g %G
  // %x %X; %v as %g with the shortest precision that reads back).
  void PrintFloat(double x, int size, char32_t verb, const reflect::Value& v);
  // Prints a long double beyond a double's range by its own shortest digits
  // under %v (where a double would be infinite or zero). Returns whether it
  // did.
  bool PrintWideFloat(const reflect::Value& v, char32_t verb);
  // Prints a complex number of `size` bits by the verbs of PrintFloat.
  void PrintComplex(std::complex<double> c, int size, char32_t verb, const reflect::Value& v);
  // Prints text (%v %s %q %x %X; %#v as %q).
  void PrintString(std::string_view s, char32_t verb, const reflect::Value& v);
  // Prints an array or slice of bytes as text by a text verb.
  void PrintBytes(const reflect::Value& v, char32_t verb);
  // Prints the address a pointer-like value holds (chan, func, map, pointer,
  // slice, unsafe pointer) by `verb`; a marker for other kinds.
  void PrintPointer(const reflect::Value& v, char32_t verb);
  // Appends the marker of a verb that does not take `v`:
  // "%!<verb>(<type>=<value as %v>)", or "%!<verb>(<nil>)" for no value.
  void BadVerb(char32_t verb, const reflect::Value& v);

  bool erroring_ = false;  // printing the value inside a bad-verb marker
};

}  // namespace strfmt::internal

#endif  // STRFMT_PRINTER_H_
