// The printer behind the print family: directive parsing, the rendering of
// reflected values by verb, and the markers for directives that do not fit.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "strfmt/strfmt.h"
#include "strfmt/text.h"
#include "strfmt/thrown.h"

namespace strfmt {

// ---- Formatter types known to reflection -------------------------------------

namespace {

using Cast = Formatter* (*)(void*);

// Maps a reflected type to a cast that turns the address of an object of that type into its
// Formatter. Entries are only added here, by RegisterFormatter; lookups go through FindCast.
struct Registry {
  std::atomic<bool> any{false};  // lets lookups skip the lock while empty
  std::shared_mutex mu;
  // Keyed by type identity (the Type pointer), not by name, so two distinct types that print alike
  // stay apart.
  std::unordered_map<const reflect::Type*, Cast> casts;
};

// A function-local static, so the registry is built on first use and is ready even for
// registrations made while other static objects are being constructed.
Registry& Formatters() {
  static Registry r;
  return r;
}

// Returns null when the type has no registered cast. The acquire load pairs with the release store
// in RegisterFormatter: before any registration no lock is taken, and once the flag reads true the
// map insert it follows is visible. The shared lock lets lookups from many threads run at once.
Cast FindCast(const reflect::Type* t) {
  Registry& r = Formatters();
  if (!r.any.load(std::memory_order_acquire)) return nullptr;
  std::shared_lock lock(r.mu);
  auto it = r.casts.find(t);
  return it == r.casts.end() ? nullptr : it->second;
}

}  // namespace

namespace internal {

// emplace keeps the first cast registered for a type; a second registration of the same type is
// ignored. The flag is raised after the insert, still under the lock, so FindCast never skips the
// lock once a cast exists.
void RegisterFormatter(const reflect::Type* type, Formatter* (*cast)(void*)) {
  Registry& r = Formatters();
  std::unique_lock lock(r.mu);
  r.casts.emplace(type, cast);
  r.any.store(true, std::memory_order_release);
}

}  // namespace internal

namespace {

using reflect::AnyRef;
using reflect::Kind;
using reflect::Value;

constexpr std::string_view kNilAngle = "<nil>";
constexpr std::string_view kNilParen = "(nil)";
constexpr std::string_view kInvalidValue = "<invalid reflect.Value>";
constexpr std::string_view kUnnamedFormatter = "strfmt.Formatter";
// Index 16 of each table holds the 'x' or 'X' that FmtSbx and FmtInteger use for the "0x" prefix;
// the first 16 entries are the hexadecimal digits.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Largest width or precision accepted; larger ones are treated as absent.
bool TooLarge(long long x) {
  // ParseNum checks this before each digit is added, so its running value stays small and never
  // overflows a long long.
  return x > 1000000 || x < -1000000;
}

// Relies on the signed integer kinds being contiguous in Kind, from Int through Int64; IsUintKind
// relies on the same for Uint through Uintptr.
bool IsIntKind(Kind k) {
  return k >= Kind::Int && k <= Kind::Int64;
}
bool IsUintKind(Kind k) {
  return k >= Kind::Uint && k <= Kind::Uintptr;
}

// A value of dynamic type with every interface slot on the way unwrapped.
AnyRef Unpack(AnyRef r) {
  // Each interface slot is replaced by what it holds until a non-interface value or an empty ref
  // (a slot holding nothing) is reached; callers test the result for emptiness.
  while (r && r.type->kind() == Kind::Interface)
    r = reflect::Value::Of(r).Interface();
  return r;
}

// The value a handle designates, as a value of dynamic type. A plain pointer
// travels in the word itself, also when the handle reaches it through storage.
AnyRef InterfaceOf(const Value& v) {
  // For a Direct type the storage holds the pointer value itself, so the word is read out of it;
  // for any other type the word is the address of the storage.
  if (v.kind() == Kind::Interface) return v.Interface();
  if (v.type()->Direct()) return {v.type(), *static_cast<void* const*>(v.storage())};
  return {v.type(), v.storage()};
}

// Whether elements of `t` are bytes for the text verbs.
bool IsByteType(const reflect::Type* t) {
  // Byte elements are those of kind Uint8 or of the type named "char"; arrays and slices of them
  // print as text under %s, %q, %x and %X.
  return t->kind() == Kind::Uint8 || t->String() == "char";
}

// Three-way comparison using only operator<: -1, 0 or 1.
int Sign(auto a, auto b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN (the only value unequal to itself) sorts before every number and equal to another NaN, which
// keeps the key order consistent even with NaN keys.
int CompareFloat(double a, double b) {
  bool na = a != a, nb = b != b;
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  return Sign(a, b);
}

// The order of map keys: numbers, text and addresses by value, false before
// true, NaN first, records and arrays element by element, interface slots
// with nothing first and then by held type name and value.
int Compare(const Value& a, const Value& b) {
  // Keys of different kinds, possible only behind interface slots, are ordered by the numeric
  // order of their Kind.
  if (a.kind() != b.kind()) return Sign(a.kind(), b.kind());
  Kind k = a.kind();
  if (IsIntKind(k)) return Sign(a.Int(), b.Int());
  if (IsUintKind(k)) return Sign(a.Uint(), b.Uint());
  switch (k) {
    case Kind::String:
      return a.Str().compare(b.Str()) < 0 ? -1 : (a.Str() == b.Str() ? 0 : 1);
    case Kind::Float32:
    case Kind::Float64:
      return CompareFloat(a.Float(), b.Float());
    case Kind::Complex64:
    case Kind::Complex128: {
      int c = CompareFloat(a.Complex().real(), b.Complex().real());
      return c != 0 ? c : CompareFloat(a.Complex().imag(), b.Complex().imag());
    }
    case Kind::Bool:
      return Sign(a.Bool(), b.Bool());
    case Kind::Ptr:
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      return Sign(a.Pointer(), b.Pointer());
    case Kind::Struct:
      for (std::size_t i = 0; i < a.NumField(); ++i) {
        if (int c = Compare(a.Field(i), b.Field(i)); c != 0) return c;
      }
      return 0;
    case Kind::Array:
      for (std::size_t i = 0; i < a.Len(); ++i) {
        if (int c = Compare(a.Index(i), b.Index(i)); c != 0) return c;
      }
      return 0;
    case Kind::Interface: {
      bool na = a.IsNil(), nb = b.IsNil();
      if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
      Value ea = a.Elem(), eb = b.Elem();
      // Held values of different types are ordered by type name; two types with the same name fall
      // back to the order of their Type pointers, so the result is still deterministic within a
      // run.
      if (ea.type() != eb.type()) {
        int c = ea.type()->String().compare(eb.type()->String());
        return c != 0 ? Sign(c, 0) : Sign(ea.type(), eb.type());
      }
      return Compare(ea, eb);
    }
    // Every other kind compares equal, so the stable sort leaves such keys in the order MapKeys
    // gave them.
    default:
      return 0;
  }
}

// The address a pointer-like value holds; 0 when null.
std::uintptr_t AddressOf(const Value& v) {
  // A map's address is that of its storage; a non-empty slice gives the address of its first
  // element, and an empty but non-nil one the address of its own storage.
  switch (v.kind()) {
    case Kind::Map:
      return v.IsNil() ? 0 : reinterpret_cast<std::uintptr_t>(v.storage());
    case Kind::Slice:
      if (v.IsNil()) return 0;
      // Reading Index(0) only when Len is positive keeps an empty slice from being indexed.
      return reinterpret_cast<std::uintptr_t>(v.Len() > 0 ? v.Index(0).storage() : v.storage());
    default:
      return v.Pointer();
  }
}

// The text of the exception being handled.
std::string FaultText() {
  // Only meaningful inside a catch block. A fault that carries no text, such as a thrown nullptr,
  // shows as "<nil>".
  return ThrownText(std::current_exception()).value_or("<nil>");
}

// Reset to defaults for each directive by DoPrintf. Under %v the '+' and '#' flags are moved into
// plus_v and sharp_v, so "%+v" means field names rather than a sign and "%#v" means the typed form
// rather than an alternate number form.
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

// One print operation: its output so far and the directive being printed.
class Printer final : public State {
 public:
  // The whole output of the operation; the print functions move it out when done.
  std::string buf;

  // '+' and '#' are reported also when they were moved to plus_v or sharp_v, so a Formatter sees
  // the flags as they were written in the directive.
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
  std::optional<int> Width() const override {
    return f_.wid_present ? std::optional<int>(f_.wid) : std::nullopt;
  }
  std::optional<int> Precision() const override {
    return f_.prec_present ? std::optional<int>(f_.prec) : std::nullopt;
  }
  // Formatter output goes straight into the buffer, with no padding or truncation applied.
  void Write(std::string_view bytes) override { buf.append(bytes); }

  void DoPrintf(std::string_view format, std::span<const Arg> args);
  void DoPrint(std::span<const Arg> args);
  void DoPrintln(std::span<const Arg> args);

 private:
  // ---- padding and scalar renderings ----
  void WritePadding(long long n) {
    // The fill character follows f_.zero at the time of the call; callers that must pad with
    // blanks clear that flag around the call.
    if (n <= 0) return;
    buf.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
  }
  // Writes `s` padded to the width; zeros only where the '0' flag allows.
  void Pad(std::string_view s) {
    // Width is counted in runes, not bytes: "%5s" of "é" (two bytes, one rune) writes four blanks
    // before it.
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
  // Writes text padded with blanks, whatever the '0' flag says.
  void PadText(std::string_view s) {
    // The '0' flag is cleared only for this call and restored, so the rest of the directive still
    // sees it.
    bool zero = std::exchange(f_.zero, false);
    Pad(s);
    f_.zero = zero;
  }
  // Precision counts runes, not bytes: "%.2s" of "héllo" keeps "hé", three bytes. A precision
  // longer than the text keeps all of it.
  std::string_view Truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    std::size_t at = 0;
    for (int n = 0; n < f_.prec && at < s.size(); ++n)
      at += DecodeRune(s.substr(at)).size;
    return s.substr(0, at);
  }

  void FmtS(std::string_view s) { PadText(Truncate(s)); }
  void FmtQ(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void Fmt0x64(std::uint64_t u, bool leading0x) {
    bool sharp = std::exchange(f_.sharp, leading0x);
    FmtInteger(u, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
  }
  void FmtC(std::uint64_t u);
  void FmtQc(std::uint64_t u);
  void FmtUnicode(std::uint64_t u);
  void FmtFloat(double v, int size, char verb, int prec);
  void FmtComplex(std::complex<double> c, int size, char verb, int prec);

  // ---- by verb ----
  void PrintBool(bool b, char32_t verb, const Value& v);
  void PrintInteger(std::uint64_t u, bool is_signed, char32_t verb, const Value& v);
  void PrintFloat(double x, int size, char32_t verb, const Value& v);
  void PrintComplex(std::complex<double> c, int size, char32_t verb, const Value& v);
  void PrintString(std::string_view s, char32_t verb, const Value& v);
  void PrintBytes(const Value& v, char32_t verb);
  void PrintPointer(const Value& v, char32_t verb);

  // ---- arguments and values ----
  void PrintArg(const Arg& a, char32_t verb);
  void PrintFormatterArg(const Arg& a, char32_t verb);
  void PrintNil(char32_t verb);
  bool HandleMethods(AnyRef r, char32_t verb);
  void CallFormat(Formatter* f, char32_t verb);
  void Fault(AnyRef r, char32_t verb, std::string_view method, const std::string& what);
  void PrintValue(const Value& v, char32_t verb, int depth);
  void BadVerb(char32_t verb, const Value& v);
  void Marker(char32_t verb, std::string_view what);

  // ---- directives ----
  void ArgNumber(std::size_t& arg_num, std::string_view format, std::size_t& i, std::size_t nargs,
                 bool& found);
  void IntFromArg(std::span<const Arg> args, std::size_t& arg_num, int& num, bool& ok);
  static std::string TypeNameOf(const Arg& a);
  static Kind KindOf(const Arg& a);

  Flags f_;
  bool erroring_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

// Truncation comes before quoting, so precision counts runes of the source text rather than of the
// quoted form. '#' gives a backquoted string when CanBackquote allows it; otherwise the text is
// quoted with escapes, passing the '+' flag along.
void Printer::FmtQ(std::string_view s) {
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

// Precision limits how many bytes (not runes) are encoded. Width is compared with the length of
// the encoded text, computed ahead: for "%# x" of "ab", 2 bytes give 4 digits, doubled to 8 for
// the per-byte "0x", plus 1 separating blank, 9 in all, matching "0x61 0x62". The '0' flag is
// cleared, so padding is always blanks.
void Printer::FmtSbx(std::string_view s, const char* digits) {
  std::size_t length = s.size();
  if (f_.prec_present && static_cast<std::size_t>(f_.prec) < length) {
    length = static_cast<std::size_t>(f_.prec);
  }
  bool zero = std::exchange(f_.zero, false);
  long long width = 2 * static_cast<long long>(length);
  // Empty input writes only the padding the width asks for.
  if (width == 0) {
    if (f_.wid_present) WritePadding(f_.wid);
    f_.zero = zero;
    return;
  }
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

void Printer::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb,
                         const char* digits) {
  // For a negative signed value, unsigned negation gives its magnitude, also for the smallest
  // int64: -9223372036854775808 becomes 9223372036854775808 with a '-' added later.
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  if (negative) u = -u;
  long long prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // An explicit precision of 0 prints nothing for the value 0, only blank padding to the width.
    if (prec == 0 && u == 0) {
      bool zero = std::exchange(f_.zero, false);
      WritePadding(f_.wid_present ? f_.wid : 0);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // With '0' and a width but no precision, the width becomes the minimum digit count, less one
    // place for a sign: "%05d" of -42 gives prec 4, digits "0042", and "-0042".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }
  // Built backwards, then reversed.
  std::string s;
  // A do-while, so the value 0 still yields the digit "0".
  do {
    s += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<long long>(s.size()) < prec)
    s += '0';
  if (f_.sharp) {
    switch (base) {
      case 2:
        s += "b0";
        break;
      case 8:
        // The string is still reversed here, so back() is the most significant digit; a leading
        // '0' is added only if the number does not already start with one.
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
  // %O always carries the "0o" prefix, whether or not '#' is set.
  if (verb == 'O') s += "o0";
  if (negative) {
    s += '-';
  } else if (f_.plus) {
    s += '+';
  } else if (f_.space) {
    s += ' ';
  }
  std::reverse(s.begin(), s.end());
  // Zeros asked for by the '0' flag are already among the digits, so any further padding to the
  // width is blank.
  bool zero = std::exchange(f_.zero, false);
  Pad(s);
  f_.zero = zero;
}

void Printer::FmtC(std::uint64_t u) {
  std::string s;
  // Values beyond the largest code point print as the replacement character.
  AppendRune(s, u > kMaxRune ? kRuneError : static_cast<char32_t>(u));
  PadText(s);
}

void Printer::FmtQc(std::uint64_t u) {
  std::string s;
  AppendQuotedRune(s, u > kMaxRune ? kRuneError : static_cast<char32_t>(u), f_.plus);
  PadText(s);
}

void Printer::FmtUnicode(std::uint64_t u) {
  // At least four hex digits, more when the precision asks: 0x78 gives "U+0078" and 0x1F600 gives
  // "U+1F600". With '#', a printable code point is followed by the character itself in single
  // quotes.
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

void Printer::FmtFloat(double v, int size, char verb, int prec) {
  // An explicit precision overrides the verb's default from FloatVerb.
  if (f_.prec_present) prec = f_.prec;
  std::string num = FormatFloat(v, verb, prec, size);
  // A sign is always put first, so num[0] is the sign and num[1] the first character of the
  // number; FmtFloat removes the '+' again before writing unless it was asked for.
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Text beginning with 'I' or 'N' after the sign is not a number and is padded with blanks.
  if (num[1] == 'I' || num[1] == 'N') {
    // Not numbers: never padded with zeros; NaN shows a sign only when asked.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    PadText(num);
    return;
  }
  // With '#', `digits` is how many significant digits are still owed (%g, %G, %x only; 0
  // otherwise, so just a point is added). "%#g" of 1.0: FormatFloat gives "1", six digits are
  // owed, the '1' pays one, a point is added, then five zeros: "1.00000".
  if (f_.sharp && verb != 'b') {
    // Keep the decimal point, and for %g the trailing zeros.
    int digits = 0;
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
      // The exponent part is split off and appended after the added zeros; for %x the letter 'e'
      // is a hex digit, so only 'p' ends the digits there.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone "0" with no point counts as one digit already written: "%#g" of 0 gives "0.00000".
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }
  // A sign is written when '+' was given or the text starts with '-' or the blank from the space
  // flag. With zero padding the sign goes before the zeros: "%+08.2f" of 3.14159 gives '+', three
  // zeros and "3.14", "+0003.14".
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
  // The '+' inserted at the start was not asked for, so it is dropped here.
  Pad(std::string_view(num).substr(1));
}

// Each part is formatted as a float of half the complex size (complex64 parts as 32-bit floats),
// and width and precision apply to each part separately. The imaginary part always shows its sign,
// as in "(1+2i)"; the caller's '+' flag is restored afterwards.
void Printer::FmtComplex(std::complex<double> c, int size, char verb, int prec) {
  bool plus = f_.plus;
  buf += '(';
  FmtFloat(c.real(), size / 2, verb, prec);
  f_.plus = true;  // the imaginary part always has its sign
  FmtFloat(c.imag(), size / 2, verb, prec);
  buf += "i)";
  f_.plus = plus;
}

// ---- by verb -----------------------------------------------------------------

void Printer::PrintBool(bool b, char32_t verb, const Value& v) {
  if (verb == 't' || verb == 'v') {
    PadText(b ? "true" : "false");
  } else {
    BadVerb(verb, v);
  }
}

void Printer::PrintInteger(std::uint64_t u, bool is_signed, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
      // "%#v" of an unsigned integer prints hexadecimal with "0x"; signed integers stay decimal.
      if (f_.sharp_v && !is_signed) {
        Fmt0x64(u, true);
      } else {
        FmtInteger(u, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd':
      FmtInteger(u, 10, is_signed, verb, kLowerDigits);
      return;
    case 'b':
      FmtInteger(u, 2, is_signed, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      FmtInteger(u, 8, is_signed, verb, kLowerDigits);
      return;
    case 'x':
      FmtInteger(u, 16, is_signed, verb, kLowerDigits);
      return;
    case 'X':
      FmtInteger(u, 16, is_signed, verb, kUpperDigits);
      return;
    case 'c':
      FmtC(u);
      return;
    case 'q':
      FmtQc(u);
      return;
    case 'U':
      FmtUnicode(u);
      return;
    default:
      BadVerb(verb, v);
  }
}

// How a float verb formats: the conversion and the default precision (-1:
// the shortest that reads back). False for a verb floats do not take.
bool FloatVerb(char32_t verb, char& conv, int& prec) {
  switch (verb) {
    case 'v':
      conv = 'g';
      prec = -1;
      return true;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      conv = static_cast<char>(verb);
      prec = -1;
      return true;
    case 'f':
    case 'e':
    case 'E':
      conv = static_cast<char>(verb);
      prec = 6;
      return true;
    case 'F':
      conv = 'f';
      prec = 6;
      return true;
    default:
      return false;
  }
}

void Printer::PrintFloat(double x, int size, char32_t verb, const Value& v) {
  char conv;
  int prec;
  if (FloatVerb(verb, conv, prec)) {
    FmtFloat(x, size, conv, prec);
  } else {
    BadVerb(verb, v);
  }
}

void Printer::PrintComplex(std::complex<double> c, int size, char32_t verb, const Value& v) {
  char conv;
  int prec;
  if (FloatVerb(verb, conv, prec)) {
    FmtComplex(c, size, conv, prec);
  } else {
    BadVerb(verb, v);
  }
}

void Printer::PrintString(std::string_view s, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSbx(s, kLowerDigits);
      return;
    case 'X':
      FmtSbx(s, kUpperDigits);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(verb, v);
  }
}

// Collects the element bytes into one string, so a byte array or slice prints exactly as a string
// with the same bytes would.
void Printer::PrintBytes(const Value& v, char32_t verb) {
  std::string bytes;
  const std::size_t n = v.Len();
  bytes.reserve(n);
  v.ForEachElement(
      [&](std::size_t, const Value& e) { bytes += static_cast<char>(e.ConvertToByte()); });
  PrintString(bytes, verb, v);
}

// Only pointer-like kinds have an address to show; any other kind gets a bad-verb marker.
void Printer::PrintPointer(const Value& v, char32_t verb) {
  switch (v.kind()) {
    case Kind::Chan:
    case Kind::Func:
    case Kind::Map:
    case Kind::Ptr:
    case Kind::Slice:
    case Kind::UnsafePointer:
      break;
    default:
      BadVerb(verb, v);
      return;
  }
  const std::uintptr_t u = AddressOf(v);
  switch (verb) {
    case 'v':
      // "%#v" writes "(type)(0x…)", or "(type)(nil)" for a null address, with no padding.
      if (f_.sharp_v) {
        buf += '(';
        buf += v.type()->String();
        buf += ")(";
        if (u == 0) {
          buf += "nil";
        } else {
          Fmt0x64(u, true);
        }
        buf += ')';
      } else if (u == 0) {
        PadText(kNilAngle);
      } else {
        // %v and %p print the address with "0x", which '#' turns off: "%#p" prints bare hex
        // digits. Under %v a given '#' has already moved to sharp_v, so the prefix stays.
        Fmt0x64(u, !f_.sharp);
      }
      return;
    case 'p':
      Fmt0x64(u, !f_.sharp);
      return;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X':
      // The integer verbs print the address as an unsigned number in their base.
      PrintInteger(u, false, verb, v);
      return;
    default:
      BadVerb(verb, v);
  }
}

// ---- arguments and values ----------------------------------------------------

void Printer::Marker(char32_t verb, std::string_view what) {
  // Writes "%!" then the verb and the text in parentheses, as in "%!d(MISSING)", with no padding.
  buf += "%!";
  AppendRune(buf, verb);
  buf += '(';
  buf += what;
  buf += ')';
}

// Writes the verb, the value's type and its %v text, as in "%!d(string=hi)", or "%!d(<nil>)" for
// an invalid value. erroring_ stays set while the value is printed, so HandleMethods calls no
// Format, Error or String method inside the marker; the previous setting is restored, which keeps
// nested markers correct.
void Printer::BadVerb(char32_t verb, const Value& v) {
  bool erroring = std::exchange(erroring_, true);
  buf += "%!";
  AppendRune(buf, verb);
  buf += '(';
  if (v.IsValid()) {
    buf += v.type()->String();
    buf += '=';
    PrintValue(v, 'v', 0);
  } else {
    buf += kNilAngle;
  }
  buf += ')';
  erroring_ = erroring;
}

// A missing value prints "<nil>" under %v and %T; any other verb gets "%!d(<nil>)"-style marking.
void Printer::PrintNil(char32_t verb) {
  if (verb == 'T' || verb == 'v') {
    PadText(kNilAngle);
  } else {
    BadVerb(verb, Value());
  }
}

// %T and %p are settled before any method is tried, so a value's Format, Error or String method
// never changes them. A ref that holds nothing after unpacking prints as nil.
void Printer::PrintArg(const Arg& a, char32_t verb) {
  switch (a.tag()) {
    case Arg::Tag::kAbsent:
      PrintNil(verb);
      return;
    case Arg::Tag::kFormatter:
      PrintFormatterArg(a, verb);
      return;
    case Arg::Tag::kValue: {
      const Value& v = a.value();
      if (verb == 'T') {
        FmtS(v.IsValid() ? std::string_view(v.type()->String()) : kInvalidValue);
        return;
      }
      if (verb == 'p') {
        PrintPointer(v, verb);
        return;
      }
      // Methods are tried only for a value whose contents can be taken out as a dynamic value.
      if (v.IsValid() && v.CanInterface()) {
        AnyRef r = Unpack(InterfaceOf(v));
        if (r && HandleMethods(r, verb)) return;
      }
      PrintValue(v, verb, 0);
      return;
    }
    case Arg::Tag::kRef:
      break;
  }
  const AnyRef r = Unpack(a.ref());
  if (!r) {
    PrintNil(verb);
    return;
  }
  if (verb == 'T') {
    FmtS(r.type->String());
    return;
  }
  const Value v = Value::Of(r);
  if (verb == 'p') {
    PrintPointer(v, verb);
    return;
  }
  if (HandleMethods(r, verb)) return;
  PrintValue(v, verb, 0);
}

// With no reflected type, %T shows "strfmt.Formatter" and %p the address of the Formatter object
// itself. A null Formatter prints "<nil>" under every other verb.
void Printer::PrintFormatterArg(const Arg& a, char32_t verb) {
  const AnyRef r = a.ref();
  if (verb == 'T') {
    FmtS(r ? std::string_view(r.type->String()) : kUnnamedFormatter);
    return;
  }
  if (verb == 'p') {
    if (r) {
      PrintPointer(Value::Of(r), verb);
    } else {
      Fmt0x64(reinterpret_cast<std::uintptr_t>(a.formatter()), !f_.sharp);
    }
    return;
  }
  if (a.formatter() == nullptr) {
    PadText(kNilAngle);
    return;
  }
  CallFormat(a.formatter(), verb);
}

// Any exception thrown by Format becomes a PANIC marker; whatever Format wrote before throwing
// stays in the output ahead of it.
void Printer::CallFormat(Formatter* f, char32_t verb) {
  try {
    f->Format(*this, verb);
  } catch (...) {
    Fault({}, verb, "Format", FaultText());
  }
}

// A method reached through a null pointer prints "<nil>" rather than a marker. Otherwise the
// marker reads like "%!v(PANIC=String method: boom)", written with the flags reset and restored
// afterwards.
void Printer::Fault(AnyRef r, char32_t verb, std::string_view method, const std::string& what) {
  if (r && r.type->kind() == Kind::Ptr && Value::Of(r).IsNil()) {
    // A method reached through a null pointer.
    PadText(kNilAngle);
    return;
  }
  Flags saved = std::exchange(f_, Flags{});
  std::string text = "PANIC=";
  text += method;
  text += " method: ";
  text += what;
  Marker(verb, text);
  f_ = saved;
}

// Returns true when it has written the value itself. Order: nothing while a bad-verb marker is
// being written; a Formatter registered for the type; for a pointer, a Formatter registered for
// the pointee, called on its storage; then, for %v, %s, %x, %X and %q only and not under %#v, the
// Error method and failing that the String method.
bool Printer::HandleMethods(AnyRef r, char32_t verb) {
  if (erroring_) return false;
  if (Cast cast = FindCast(r.type); cast != nullptr) {
    CallFormat(cast(r.word), verb);
    return true;
  }
  if (r.type->kind() == Kind::Ptr) {
    if (Cast cast = FindCast(r.type->Elem()); cast != nullptr) {
      Value target = Value::Of(r).Elem();
      if (!target.IsValid()) {
        // A null pointer whose pointee type has a Formatter prints "<nil>" instead of calling it.
        PadText(kNilAngle);
      } else {
        CallFormat(cast(target.storage()), verb);
      }
      return true;
    }
  }
  if (f_.sharp_v) return false;
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      break;
    default:
      return false;
  }
  for (reflect::Method m : {reflect::Method::Error, reflect::Method::String}) {
    if (!reflect::HasMethod(r, m)) continue;
    std::string text;
    try {
      text = reflect::CallMethod(r, m);
    } catch (...) {
      Fault(r, verb, m == reflect::Method::Error ? "Error" : "String", FaultText());
      return true;
    }
    // The method's text is printed under the same verb; the empty Value is never used, since only
    // text verbs reach here.
    PrintString(text, verb, Value());
    return true;
  }
  return false;
}

// `depth` is 0 for the argument itself, whose methods PrintArg already tried, and grows by one for
// each element, field, key or held value entered.
void Printer::PrintValue(const Value& v, char32_t verb, int depth) {
  // Values inside others get their own methods; the top one had its chance.
  if (depth > 0 && v.IsValid() && v.CanInterface()) {
    AnyRef r = Unpack(InterfaceOf(v));
    if (r && HandleMethods(r, verb)) return;
  }
  const Kind k = v.kind();
  if (IsIntKind(k)) {
    PrintInteger(static_cast<std::uint64_t>(v.Int()), true, verb, v);
    return;
  }
  if (IsUintKind(k)) {
    PrintInteger(v.Uint(), false, verb, v);
    return;
  }
  switch (k) {
    case Kind::Invalid:
      // An invalid top-level value shows as "<invalid reflect.Value>"; a nested one, an empty
      // slot, shows as "<nil>" under %v.
      if (depth == 0) {
        buf += kInvalidValue;
      } else if (verb == 'v') {
        buf += kNilAngle;
      } else {
        BadVerb(verb, v);
      }
      return;
    case Kind::Bool:
      PrintBool(v.Bool(), verb, v);
      return;
    case Kind::Float32:
      PrintFloat(v.Float(), 32, verb, v);
      return;
    case Kind::Float64:
      PrintFloat(v.Float(), 64, verb, v);
      return;
    case Kind::Complex64:
      PrintComplex(v.Complex(), 64, verb, v);
      return;
    case Kind::Complex128:
      PrintComplex(v.Complex(), 128, verb, v);
      return;
    case Kind::String:
      PrintString(v.Str(), verb, v);
      return;
    case Kind::Map: {
      // "%#v" writes "type{k:v, k:v}" or "type(nil)"; otherwise "map[k:v k:v]". Keys are sorted
      // with Compare so the output does not depend on map iteration order; the sort is stable, so
      // keys that compare equal keep the MapKeys order.
      if (f_.sharp_v) {
        buf += v.type()->String();
        if (v.IsNil()) {
          buf += kNilParen;
          return;
        }
        buf += '{';
      } else {
        buf += "map[";
      }
      std::vector<Value> keys = v.MapKeys();
      std::stable_sort(keys.begin(), keys.end(),
                       [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) buf += f_.sharp_v ? ", " : " ";
        PrintValue(keys[i], verb, depth + 1);
        buf += ':';
        PrintValue(v.MapIndex(keys[i]), verb, depth + 1);
      }
      buf += f_.sharp_v ? '}' : ']';
      return;
    }
    case Kind::Struct: {
      if (f_.sharp_v) buf += v.type()->String();
      buf += '{';
      const auto& fields = v.type()->Fields();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) buf += f_.sharp_v ? ", " : " ";
        // %+v and %#v put each field's name before its value, as in "{a:1 b:x}".
        if (f_.plus_v || f_.sharp_v) {
          buf += fields[i].name;
          buf += ':';
        }
        Value field = v.Field(i);
        // A non-empty interface field prints the value it holds; an empty one goes through the
        // Interface case, printing "<nil>" or "type(nil)".
        if (field.kind() == Kind::Interface && !field.IsNil()) field = field.Elem();
        PrintValue(field, verb, depth + 1);
      }
      buf += '}';
      return;
    }
    case Kind::Interface: {
      Value held = v.Elem();
      if (!held.IsValid()) {
        if (f_.sharp_v) {
          buf += v.type()->String();
          buf += kNilParen;
        } else {
          buf += kNilAngle;
        }
        return;
      }
      PrintValue(held, verb, depth + 1);
      return;
    }
    case Kind::Array:
    case Kind::Slice: {
      // Under the text verbs a byte array or slice prints as text; under %v or %d it prints as a
      // list of numbers.
      if ((verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') &&
          IsByteType(v.type()->Elem())) {
        PrintBytes(v, verb);
        return;
      }
      if (f_.sharp_v) {
        buf += v.type()->String();
        if (k == Kind::Slice && v.IsNil()) {
          buf += kNilParen;
          return;
        }
        buf += '{';
      } else {
        buf += '[';
      }
      v.ForEachElement([&](std::size_t i, const Value& e) {
        if (i > 0) buf += f_.sharp_v ? ", " : " ";
        PrintValue(e, verb, depth + 1);
      });
      buf += f_.sharp_v ? '}' : ']';
      return;
    }
    case Kind::Ptr:
      // At the top, a pointer to a container shows the container.
      if (depth == 0 && !v.IsNil()) {
        Value target = v.Elem();
        switch (target.kind()) {
          case Kind::Array:
          case Kind::Slice:
          case Kind::Struct:
          case Kind::Map:
            buf += '&';
            PrintValue(target, verb, depth + 1);
            return;
          default:
            break;
        }
      }
      PrintPointer(v, verb);
      return;
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      PrintPointer(v, verb);
      return;
    default:
      // A kind with no rendering shows as its type name between question marks.
      buf += '?';
      buf += v.type()->String();
      buf += '?';
      return;
  }
}

// ---- directives ----------------------------------------------------------------

// Reads the number at s[i..end); on success `i` is past it. A number too
// large to be a width moves `i` to the end.
void ParseNum(std::string_view s, std::size_t& i, std::size_t end, int& num, bool& isnum) {
  // `isnum` turns true once a digit has been read. The size check runs before each digit:
  // "%12345678d" reaches 1234567 before its last digit, so `i` jumps to the end and DoPrintf
  // reports "%!(NOVERB)".
  long long n = 0;
  isnum = false;
  num = 0;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (TooLarge(n)) {
      isnum = false;
      i = end;
      return;
    }
    n = n * 10 + (s[i] - '0');
    isnum = true;
  }
  num = static_cast<int>(n);
}

// Reads an explicit 1-based argument index "[n]" at `i`. Any index seen sets reordered_, which
// turns off the EXTRA report. Without a closing bracket only the '[' is skipped; a non-number,
// "[0]" or an index past the last argument marks the directive BADINDEX. "%[2]d" with two
// arguments selects the second.
void Printer::ArgNumber(std::size_t& arg_num, std::string_view format, std::size_t& i,
                        std::size_t nargs, bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return;
  reordered_ = true;
  std::string_view s = format.substr(i);
  // "[n]": at least three bytes.
  std::size_t close = s.size() < 3 ? std::string_view::npos : s.find(']', 1);
  if (close == std::string_view::npos) {
    good_arg_num_ = false;
    i += 1;
    return;
  }
  std::size_t j = 1;
  int n = 0;
  bool ok = false;
  ParseNum(s, j, close, n, ok);
  i += close + 1;
  if (!ok || j != close) {
    good_arg_num_ = false;
    return;
  }
  found = true;
  if (n >= 1 && static_cast<std::size_t>(n - 1) < nargs) {
    arg_num = static_cast<std::size_t>(n - 1);
  } else {
    good_arg_num_ = false;
  }
}

// Takes the next argument for '*', advancing `arg_num` even when it is not an integer. One
// interface slot is unwrapped; a value outside int or beyond the width limit gives `ok` false and
// 0.
void Printer::IntFromArg(std::span<const Arg> args, std::size_t& arg_num, int& num, bool& ok) {
  num = 0;
  ok = false;
  if (arg_num >= args.size()) return;
  const Arg& a = args[arg_num++];
  Value v;
  if (a.tag() == Arg::Tag::kRef) v = Value::Of(Unpack(a.ref()));
  if (a.tag() == Arg::Tag::kValue) v = a.value();
  if (v.kind() == Kind::Interface) v = v.Elem();
  if (IsIntKind(v.kind())) {
    std::int64_t n = v.Int();
    if (n >= INT_MIN && n <= INT_MAX) {
      num = static_cast<int>(n);
      ok = true;
    }
  } else if (IsUintKind(v.kind())) {
    std::uint64_t n = v.Uint();
    if (n <= static_cast<std::uint64_t>(INT_MAX)) {
      num = static_cast<int>(n);
      ok = true;
    }
  }
  if (TooLarge(num)) {
    num = 0;
    ok = false;
  }
}

// The type name written before each leftover argument in the EXTRA report.
std::string Printer::TypeNameOf(const Arg& a) {
  switch (a.tag()) {
    case Arg::Tag::kAbsent:
      return std::string(kNilAngle);
    case Arg::Tag::kFormatter:
      return a.ref() ? a.ref().type->String() : std::string(kUnnamedFormatter);
    case Arg::Tag::kValue:
      return a.value().IsValid() ? a.value().type()->String() : std::string(kInvalidValue);
    case Arg::Tag::kRef:
      break;
  }
  AnyRef r = Unpack(a.ref());
  return r ? r.type->String() : std::string(kNilAngle);
}

// The kind DoPrint uses to decide spacing; missing arguments and empty refs count as Invalid.
Kind Printer::KindOf(const Arg& a) {
  switch (a.tag()) {
    case Arg::Tag::kRef: {
      AnyRef r = Unpack(a.ref());
      return r ? r.type->kind() : Kind::Invalid;
    }
    case Arg::Tag::kValue:
      return a.value().kind();
    case Arg::Tag::kFormatter:
      return a.ref() ? a.ref().type->kind() : Kind::Invalid;
    case Arg::Tag::kAbsent:
      break;
  }
  return Kind::Invalid;
}

void Printer::DoPrintf(std::string_view format, std::span<const Arg> args) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  for (std::size_t i = 0; i < end;) {
    // Index errors are tracked per directive, so one bad index does not mark the directives after
    // it.
    good_arg_num_ = true;
    const std::size_t lasti = i;
    while (i < end && format[i] != '%')
      ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // A '0' after '-' has no effect, and a '-' clears an earlier '0'.
        f_.zero = !f_.minus;  // zeros only on the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    bool after_index = false;
    ArgNumber(arg_num, format, i, args.size(), after_index);
    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      IntFromArg(args, arg_num, f_.wid, f_.wid_present);
      // A bad '*' width writes its marker and the directive goes on without a width:
      // Sprintf("%*d", "x", 5) gives "%!(BADWIDTH)5".
      if (!f_.wid_present) buf += "%!(BADWIDTH)";
      // A negative width from '*' means left-justify: "%*d" with -5 pads on the right to five
      // places.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      ParseNum(format, i, end, f_.wid, f_.wid_present);
      // A literal width right after an index, as in "%[3]2d", marks the directive BADINDEX.
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }
    // Precision.
    if (i < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      ArgNumber(arg_num, format, i, args.size(), after_index);
      if (i < end && format[i] == '*') {
        ++i;
        IntFromArg(args, arg_num, f_.prec, f_.prec_present);
        // A negative precision from '*' counts as absent and is reported as BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        ParseNum(format, i, end, f_.prec, f_.prec_present);
        f_.prec_present = true;  // "%.d" is precision 0
      }
    }
    // An index may also come last, just before the verb, as in "%.2[1]f".
    if (!after_index) ArgNumber(arg_num, format, i, args.size(), after_index);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    // The verb is one whole UTF-8 character, so a verb beyond ASCII appears in full in any marker.
    const Rune r = DecodeRune(format.substr(i));
    const char32_t verb = r.value;
    i += r.size;
    if (verb == '%') {
      // "%%" writes one '%' even with flags or a width, as in "%5%".
      buf += '%';  // takes no argument, ignores width and precision
    } else if (!good_arg_num_) {
      Marker(verb, "BADINDEX");
    } else if (arg_num >= args.size()) {
      Marker(verb, "MISSING");
    } else {
      if (verb == 'v') {
        // '#' and '+' under %v are moved to sharp_v and plus_v; see Flags.
        f_.sharp_v = std::exchange(f_.sharp, false);
        f_.plus_v = std::exchange(f_.plus, false);
      }
      PrintArg(args[arg_num++], verb);
    }
  }
  // Leftover arguments are listed only when no directive used an explicit index: Sprintf("%d", 1,
  // "a") gives "1%!(EXTRA string=a)". Flags are reset so the leftovers print plainly.
  if (!reordered_ && arg_num < args.size()) {
    f_ = Flags{};
    buf += "%!(EXTRA ";
    for (std::size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) buf += ", ";
      const bool absent = args[k].tag() == Arg::Tag::kAbsent ||
                          (args[k].tag() == Arg::Tag::kRef && !Unpack(args[k].ref()));
      if (absent) {
        buf += kNilAngle;
        continue;
      }
      buf += TypeNameOf(args[k]);
      buf += '=';
      PrintArg(args[k], 'v');
    }
    buf += ')';
  }
}

// A blank goes between two operands only when neither is a string: Sprint(1, 2, "a", 3) gives "1
// 2a3".
void Printer::DoPrint(std::span<const Arg> args) {
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_string = KindOf(args[i]) == Kind::String;
    if (i > 0 && !is_string && !prev_string) buf += ' ';
    PrintArg(args[i], 'v');
    prev_string = is_string;
  }
}

// Always a blank between operands and a newline at the end, whatever their kinds.
void Printer::DoPrintln(std::span<const Arg> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) buf += ' ';
    PrintArg(args[i], 'v');
  }
  buf += '\n';
}

// Returns the number of bytes handed to the writer; a failure in the writer is not reported here.
std::size_t WriteOut(Writer& w, const std::string& s) {
  w.Write(s);
  return s.size();
}

// A fresh FileWriter for each call is flushed before returning, so each print reaches stdout, and
// the stream is flushed, before the call returns; any failure is dropped.
std::size_t WriteStdout(const std::string& s) {
  FileWriter out(stdout);
  out.Write(s);
  static_cast<void>(out.Flush());  // print results carry no error
  return s.size();
}

}  // namespace

// Each call builds its own Printer, so no flags or index state carry over between calls.
std::string Vsprintf(std::string_view format, std::span<const Arg> args) {
  Printer p;
  p.DoPrintf(format, args);
  return std::move(p.buf);
}

std::size_t Vfprintf(Writer& w, std::string_view format, std::span<const Arg> args) {
  return WriteOut(w, Vsprintf(format, args));
}

std::size_t Vprintf(std::string_view format, std::span<const Arg> args) {
  return WriteStdout(Vsprintf(format, args));
}

// An error whose text is the formatted message, wrapped in MessageError.
reflect::error Verrorf(std::string_view format, std::span<const Arg> args) {
  return MessageError{Vsprintf(format, args)};
}

std::string Vsprint(std::span<const Arg> args) {
  Printer p;
  p.DoPrint(args);
  return std::move(p.buf);
}

std::size_t Vfprint(Writer& w, std::span<const Arg> args) {
  return WriteOut(w, Vsprint(args));
}

std::size_t Vprint(std::span<const Arg> args) {
  return WriteStdout(Vsprint(args));
}

std::string Vsprintln(std::span<const Arg> args) {
  Printer p;
  p.DoPrintln(args);
  return std::move(p.buf);
}

std::size_t Vfprintln(Writer& w, std::span<const Arg> args) {
  return WriteOut(w, Vsprintln(args));
}

std::size_t Vprintln(std::span<const Arg> args) {
  return WriteStdout(Vsprintln(args));
}

}  // namespace strfmt
