// Printing by verb: the walk over an argument's value, the values inside it
// with their own methods, Formatters, and the faults that methods raise.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer.h"
#include "strfmt/thrown.h"

namespace strfmt::internal {
namespace {

using reflect::AnyRef;
using reflect::Kind;
using reflect::Value;

// The value a handle designates, as a value of dynamic type. A plain pointer
// travels in the word itself, also when the handle reaches it through storage.
AnyRef InterfaceOf(const Value& v) {
  // An interface yields what it holds; a direct type keeps its pointer in its storage, so the
  // pointer is read from there.
  if (v.kind() == Kind::Interface) return v.Interface();
  if (v.type()->Direct()) return {v.type(), *static_cast<void* const*>(v.storage())};
  return {v.type(), v.storage()};
}

// Whether elements of `t` are bytes for the text verbs.
bool IsByteType(const reflect::Type* t) {
  // Arrays and slices of these element types print as text under the string verbs.
  return t->kind() == Kind::Uint8 || t->String() == "char";
}

// The address a pointer-like value holds; 0 when null.
std::uintptr_t AddressOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Map:
      // A map's address is its storage's; a slice's is its first element's, or its storage's when
      // empty.
      return v.IsNil() ? 0 : reinterpret_cast<std::uintptr_t>(v.storage());
    case Kind::Slice:
      if (v.IsNil()) return 0;
      return reinterpret_cast<std::uintptr_t>(v.Len() > 0 ? v.Index(0).storage() : v.storage());
    default:
      return v.Pointer();
  }
}

// The text of the exception being handled.
std::string FaultText() {
  // Called only from catch handlers, where current_exception is the fault being reported; "<nil>"
  // when it has no text.
  return ThrownText(std::current_exception()).value_or("<nil>");
}

// How a float verb formats: the conversion and the default precision (-1:
// the shortest that reads back). False for a verb floats do not take.
bool FloatVerb(char32_t verb, char& conv, int& prec) {
  // %v prints floats as shortest %g, and %F is the same as %f.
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

}  // namespace

// ---- by verb -----------------------------------------------------------------

// The members called from one place only are defined inline, so that the
// compiler folds them into their caller as it would a file's own functions.

inline void Printer::PrintBool(bool b, char32_t verb, const Value& v) {
  if (verb == 't' || verb == 'v') {
    PadText(b ? "true" : "false");
  } else {
    BadVerb(verb, v);
  }
}

// `u` carries the bits of a signed value cast to 64 unsigned bits; is_signed tells FmtInteger to
// read it back as signed.
void Printer::PrintInteger(std::uint64_t u, bool is_signed, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
      // %#v writes unsigned integers as 0x hex, while signed ones stay decimal.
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

void Printer::PrintFloat(double x, int size, char32_t verb, const Value& v) {
  char conv;
  int prec;
  if (FloatVerb(verb, conv, prec)) {
    FmtFloat(x, size, conv, prec);
  } else {
    BadVerb(verb, v);
  }
}

bool Printer::PrintWideFloat(const Value& v, char32_t verb) {
  if constexpr (sizeof(long double) == sizeof(double)) {
    return false;
  } else {
    // Only a plain %v with no precision, on a value whose type has the size of long double, is
    // handled here.
    if (verb != 'v' || f_.prec_present || v.type()->size() != sizeof(long double)) return false;
    long double ld = 0;
    std::memcpy(&ld, v.storage(), sizeof ld);
    const double d = static_cast<double>(ld);
    // Only values a double cannot hold stay here: 1e400L becomes infinite and 1e-400L becomes zero
    // as doubles, while 1.5L converts and goes back to PrintFloat.
    if (!std::isfinite(ld) || (std::isfinite(d) && (d != 0 || ld == 0))) return false;
    // Its exponent is beyond a double's, so %v's exponent form applies.
    char sci[64];
    const std::to_chars_result r =
        std::to_chars(sci, sci + sizeof sci, ld, std::chars_format::scientific);
    if (r.ec != std::errc()) return false;
    FmtNumber(std::string(sci, r.ptr), 'g', -1);
    return true;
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
      // %#v quotes strings; plain %v does not.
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

inline void Printer::PrintBytes(const Value& v, char32_t verb) {
  std::string bytes;
  const std::size_t n = v.Len();
  bytes.reserve(n);
  // Gathers the elements into bytes, then formats them as one string; `v` is passed on so a bad
  // verb reports the original value.
  v.ForEachElement(
      [&](std::size_t, const Value& e) { bytes += static_cast<char>(e.ConvertToByte()); });
  PrintString(bytes, verb, v);
}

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
  // Only pointer-like kinds reach this point; the others got the bad-verb marker above.
  const std::uintptr_t u = AddressOf(v);
  switch (verb) {
    case 'v':
      // %#v shows the type and address as "(T)(0x1234)", or "(T)(nil)" for null.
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
        // The '#' flag removes the 0x prefix from %v and %p.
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
      // The integer verbs print the address as an unsigned number.
      PrintInteger(u, false, verb, v);
      return;
    default:
      BadVerb(verb, v);
  }
}

// ---- arguments and values ----------------------------------------------------

void Printer::BadVerb(char32_t verb, const Value& v) {
  // While erroring_ is set, HandleMethods calls no methods, so the value inside the marker is
  // printed by its structure; the previous setting is restored so nested markers keep the outer
  // state. Output looks like "%!d(string=hi)".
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

inline void Printer::PrintNil(char32_t verb) {
  if (verb == 'T' || verb == 'v') {
    PadText(kNilAngle);
  } else {
    BadVerb(verb, Value());
  }
}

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
      // %T prints the type name without calling methods, or kInvalidValue for an invalid value.
      if (verb == 'T') {
        FmtS(v.IsValid() ? std::string_view(v.type()->String()) : kInvalidValue);
        return;
      }
      // %p never calls methods; it prints the address directly.
      if (verb == 'p') {
        PrintPointer(v, verb);
        return;
      }
      // Only the top-level value is offered to its methods here; PrintValue offers nested ones at
      // depth above zero.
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
  // A reference arg is unpacked to its dynamic type; an empty result prints like an absent arg.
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

inline void Printer::PrintFormatterArg(const Arg& a, char32_t verb) {
  const AnyRef r = a.ref();
  if (verb == 'T') {
    // Without a reference, %T names kUnnamedFormatter and %p prints the formatter object's own
    // address.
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
  // A null formatter prints <nil> rather than being called.
  if (a.formatter() == nullptr) {
    PadText(kNilAngle);
    return;
  }
  CallFormat(a.formatter(), verb);
}

void Printer::CallFormat(Formatter* f, char32_t verb) {
  // Any exception from Format becomes a PANIC marker; with no AnyRef the null-pointer check in
  // Fault never applies.
  try {
    f->Format(*this, verb);
  } catch (...) {
    Fault({}, verb, "Format", FaultText());
  }
}

void Printer::Fault(AnyRef r, char32_t verb, std::string_view method, const std::string& what) {
  // A method called through a null pointer prints <nil> instead of the panic text.
  if (r && r.type->kind() == Kind::Ptr && Value::Of(r).IsNil()) {
    // A method reached through a null pointer.
    PadText(kNilAngle);
    return;
  }
  // The marker is printed with default flags so width and precision do not pad it, and the
  // caller's flags come back afterwards: "PANIC=String method: boom".
  Flags saved = std::exchange(f_, Flags{});
  std::string text = "PANIC=";
  text += method;
  text += " method: ";
  text += what;
  Marker(verb, text);
  f_ = saved;
}

bool Printer::HandleMethods(AnyRef r, char32_t verb) {
  // Inside a bad-verb marker, no method is called, so printing the value cannot re-enter the
  // method that failed.
  if (erroring_) return false;
  // A Formatter of the type itself wins; for a pointer, one of the pointed-to type is tried next,
  // and a null pointer prints <nil> without a call.
  if (FormatterCast cast = FindFormatterCast(r.type); cast != nullptr) {
    CallFormat(cast(r.word), verb);
    return true;
  }
  if (r.type->kind() == Kind::Ptr) {
    if (FormatterCast cast = FindFormatterCast(r.type->Elem()); cast != nullptr) {
      Value target = Value::Of(r).Elem();
      if (!target.IsValid()) {
        PadText(kNilAngle);
      } else {
        CallFormat(cast(target.storage()), verb);
      }
      return true;
    }
  }
  // %#v prints structure and never uses Error or String.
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
  // Error is tried before String, and the first method present decides the output.
  for (reflect::Method m : {reflect::Method::Error, reflect::Method::String}) {
    if (!reflect::HasMethod(r, m)) continue;
    std::string text;
    try {
      text = reflect::CallMethod(r, m);
    } catch (...) {
      Fault(r, verb, m == reflect::Method::Error ? "Error" : "String", FaultText());
      return true;
    }
    // Every verb that passes the switch above is one PrintString accepts, so the invalid Value is
    // never reported.
    PrintString(text, verb, Value());
    return true;
  }
  return false;
}

void Printer::PrintValue(const Value& v, char32_t verb, int depth) {
  // Values inside others get their own methods; the top one had its chance.
  if (depth > 0 && v.IsValid() && v.CanInterface()) {
    AnyRef r = Unpack(InterfaceOf(v));
    if (r && HandleMethods(r, verb)) return;
  }
  const Kind k = v.kind();
  if (IsIntKind(k)) {
    // Signed values travel as their bits in 64 unsigned bits; is_signed restores the sign.
    PrintInteger(static_cast<std::uint64_t>(v.Int()), true, verb, v);
    return;
  }
  if (IsUintKind(k)) {
    PrintInteger(v.Uint(), false, verb, v);
    return;
  }
  switch (k) {
    case Kind::Invalid:
      // An invalid value prints kInvalidValue at the top, <nil> under %v when nested, and a
      // bad-verb marker otherwise.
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
      if (PrintWideFloat(v, verb)) return;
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
      // %#v writes the type then braces, or the type with kNilParen for a nil map; other verbs
      // write "map[".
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
      // Keys are sorted so the same map always prints the same way.
      SortMapKeys(keys);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // %#v separates entries with ", ", the other verbs with a space.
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
        // %+v and %#v show field names, as in {A:1 B:2}.
        if (f_.plus_v || f_.sharp_v) {
          buf += fields[i].name;
          buf += ':';
        }
        Value field = v.Field(i);
        // A non-nil interface field is replaced by the value it holds so that value's own kind
        // decides the format.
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
      // Byte arrays and slices under s, q, x or X print as one string rather than as a list of
      // numbers.
      if ((verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') &&
          IsByteType(v.type()->Elem())) {
        PrintBytes(v, verb);
        return;
      }
      if (f_.sharp_v) {
        buf += v.type()->String();
        // A nil slice under %#v prints its type with kNilParen; an empty non-nil one prints
        // braces.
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
            // Gives "&{1 2}" for a pointer to a struct; nested pointers reach PrintPointer and
            // print as addresses.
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
      // A kind with no case prints as "?T?" with the type name T.
      buf += '?';
      buf += v.type()->String();
      buf += '?';
      return;
  }
}

}  // namespace strfmt::internal
