// blurt: a deep, typed value printer.
//
//   blurt::Dump(value);               // to standard output, with blurt::Config
//   std::string s = blurt::Sdump(v);  // to a string
//   blurt::ConfigState cs;            // a configuration of one's own
//   cs.Indent = "\t";
//   cs.Fdump(writer, a, b);
//
// Every value is shown with its type in parentheses; sequences with their
// length and capacity; records field by field; pointers with their address
// chain; byte sequences as hexadecimal dumps. Values with an Error or String
// method print through it. Plain structs, enums and the standard library's
// types need no declaration; other records are made known once with
// REFLECT_RECORD or REFLECT_CLASS (see reflect/describe.h).
//
// The same rules on one line, inside printf-style directives:
//
//   std::string s = blurt::Sprintf("%+v", value);   // with Config
//   cs.Printf("%#v\n", value);                       // with cs
//   strfmt::Printf("%v", blurt::NewFormatter(value)); // any strfmt print
//   std::cout << blurt::NewFormatter(value);         // as %v
//
// Under the verb "v" the value is rendered compactly ("{1 x}", "[1 2]",
// "map[a:1]", "<*>5"); '+' adds pointer addresses and field names, '#' type
// names and field names. Other verbs format the plain value. blurt/fmt.h
// makes formatters printable with {fmt}.
#ifndef BLURT_BLURT_H_
#define BLURT_BLURT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reflect/reflect.h"
#include "strfmt/strfmt.h"
#include "strfmt/writer.h"

namespace blurt {

// The byte sink the printer writes to; results of writes are ignored.
using Writer = strfmt::Writer;

namespace internal {

// An argument of the entry points as a value of dynamic type. An interface
// slot passes on the value it holds; nullptr is the absent value; a string
// literal is a string.
template <class T>
reflect::AnyRef Arg(const T& v) {
  if constexpr (std::is_same_v<T, reflect::AnyRef>) {
    return v;
  } else if constexpr (std::is_same_v<T, reflect::Any> || std::is_same_v<T, reflect::error>) {
    return v.ref();
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return {};
  } else if constexpr (std::is_array_v<T> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
    return reflect::CharsRef(v);
  } else {
    return reflect::Ref(v);
  }
}

// The argument list of a print operation, as the facility takes it.
template <class... Ts>
std::array<strfmt::Arg, sizeof...(Ts)> Args(Ts&&... a) {
  return {strfmt::Arg(std::forward<Ts>(a))...};
}

}  // namespace internal

struct ConfigState;

namespace internal {

// The inline formatter: one wrapped value, rendered by the printer's rules
// when a print operation meets it under the verb "v" and handed back to the
// print facility, unchanged, under any other verb. Made by NewFormatter and
// by the print family; usable by one print operation at a time, any number
// of times. It refers to its configuration, which must outlive it; see
// NewFormatter for the wrapped value's lifetime.
class formatState final : public strfmt::Formatter {
 public:
  // A formatter for the value `value` under `cs`; `keep` owns that value
  // when the formatter holds a copy of its own (may be null).
  formatState(const ConfigState& cs, strfmt::Arg value, std::shared_ptr<const void> keep = {});

  // Writes the value for `verb` to `st` (the custom-format hook).
  void Format(strfmt::State& st, char32_t verb) override;

  // The rendering under "%v", "%+v" (plus), "%#v" (sharp) or "%#+v" (both),
  // made on a copy of this formatter, so that a const one can be printed.
  std::string Render(bool plus, bool sharp) const;

  // Writes the rendering under "%v" to `os`.
  friend std::ostream& operator<<(std::ostream& os, const formatState& f);

 private:
  void format(const reflect::Value& v);
  void formatPtr(const reflect::Value& v);
  reflect::Value unpackValue(const reflect::Value& v);
  std::string constructOrigFormat(char32_t verb) const;
  std::string buildDefaultFormat() const;
  void write(std::string_view s) { fs_->Write(s); }

  strfmt::Arg value_;
  std::shared_ptr<const void> keep_;
  strfmt::State* fs_ = nullptr;
  std::intptr_t depth_ = 0;
  std::unordered_map<std::uintptr_t, std::intptr_t> pointers_;
  bool ignoreNextType_ = false;
  const ConfigState* cs_;
};

// Reads the options of a formatter in a format string ("", "+", "#", "#+"
// or "+#", up to the closing '}') from `it` on: sets `plus` and `sharp`,
// and returns where the options end. `ok` is false when they are none of
// those.
template <class It>
constexpr It parseRenderOptions(It it, It end, bool& plus, bool& sharp, bool& ok) {
  ok = true;
  for (; it != end && *it != '}'; ++it) {
    if (*it == '+' && !plus) {
      plus = true;
    } else if (*it == '#' && !sharp) {
      sharp = true;
    } else {
      ok = false;
      return it;
    }
  }
  return it;
}

// A formatter for `v` under `cs`: it refers to an lvalue, and keeps a copy of
// an rvalue (so that a temporary may be wrapped and the formatter kept).
template <class T>
formatState makeFormatter(const ConfigState& cs, T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_lvalue_reference_v<T> || std::is_same_v<U, std::nullptr_t> ||
                std::is_same_v<U, reflect::AnyRef> || std::is_same_v<U, reflect::Value>) {
    return formatState(cs, strfmt::Arg(v));
  } else {
    auto copy = std::make_shared<U>(std::forward<T>(v));
    return formatState(cs, strfmt::Arg(*copy), copy);
  }
}

}  // namespace internal

// An inline formatter (see internal::formatState): hand it to any strfmt
// print operation, or to {fmt} through blurt/fmt.h.
using Formatter = internal::formatState;

// Whether dumps are coloured for a terminal (ANSI SGR escapes): types,
// values, field names, sizes and marks such as "<nil>" each in a colour of
// their own, the text otherwise unchanged.
enum class ColorMode : unsigned char {
  // Dump and BLURT colour standard output when it is a terminal, unless
  // NO_COLOR is set and not empty, TERM is "dumb", or the process runs under
  // AWS Lambda (AWS_LAMBDA_FUNCTION_NAME, AWS_LAMBDA_RUNTIME_API or
  // _LAMBDA_SERVER_PORT set), whose logs show escapes as they are. Dumps to
  // a writer, a stream or a string are not coloured.
  Auto,
  // Never coloured.
  Never,
  // Every dump coloured, to whatever it is written (Sdump included).
  Always,
};

// The printer's configuration. Fields are read, never changed, while an
// operation that uses the configuration runs.
struct ConfigState {
  // The indentation unit, written once per nesting level.
  std::string Indent = " ";
  // Nesting limit for arrays, slices, maps and records; 0 means none, a
  // negative value cuts at the first container.
  int MaxDepth = 0;
  // Never print values through their Error or String methods.
  bool DisableMethods = false;
  // Do not make values addressable to reach methods that need it.
  bool DisablePointerMethods = false;
  // Omit the address chain after a pointer's type.
  bool DisablePointerAddresses = false;
  // Omit "cap=" from length and capacity annotations.
  bool DisableCapacities = false;
  // After a value's method text, also render the value structurally.
  bool ContinueOnMethod = false;
  // Write map entries in key order.
  bool SortKeys = false;
  // Order map keys without a natural order by their typed inline rendering.
  bool BlurtKeys = false;
  // Caps on what a dump shows of one value; 0 means no cap, a negative value
  // shows nothing. What a cap leaves out is named in its place:
  //   MaxBytes     bytes of a byte sequence's hexadecimal dump, then a line
  //                "<N bytes left out>";
  //   MaxTextBytes bytes of a text (cut before a UTF-8 character that does
  //                not fit whole), then " <N bytes left out>" after its quote;
  //   MaxElements  elements of an array, slice or map, then a line
  //                "<N elements left out>" in the place of the others.
  // Lengths and capacities are always the whole value's.
  std::int64_t MaxBytes = 0;
  std::int64_t MaxTextBytes = 0;
  std::int64_t MaxElements = 0;
  // Colours of dumps (see ColorMode). The inline formatter and the print
  // family are never coloured.
  ColorMode Color = ColorMode::Auto;

  // Dumps each value to standard output, each followed by a line feed. The
  // output of one call is written as one block, after what C's stdout and
  // std::cout hold is flushed, so that output appears in program order.
  template <class... Ts>
  void Dump(const Ts&... a) const {
    DumpValues({internal::Arg(a)...});
  }
  // Dumps each value to `w`.
  template <class... Ts>
  void Fdump(Writer& w, const Ts&... a) const {
    FdumpValues(w, {internal::Arg(a)...});
  }
  // Dumps each value to `os` (in one write of the stream; its failures stay
  // in its state).
  template <class... Ts>
  void Fdump(std::ostream& os, const Ts&... a) const {
    FdumpValues(os, {internal::Arg(a)...});
  }
  // Returns the dump of the values as text.
  template <class... Ts>
  std::string Sdump(const Ts&... a) const {
    return SdumpValues({internal::Arg(a)...});
  }

  // The same over values of dynamic type.
  void DumpValues(std::initializer_list<reflect::AnyRef> a) const;
  void FdumpValues(Writer& w, std::initializer_list<reflect::AnyRef> a) const;
  void FdumpValues(std::ostream& os, std::initializer_list<reflect::AnyRef> a) const;
  std::string SdumpValues(std::initializer_list<reflect::AnyRef> a) const;
  void DumpValues(std::span<const reflect::AnyRef> a) const;
  void FdumpValues(Writer& w, std::span<const reflect::AnyRef> a) const;
  void FdumpValues(std::ostream& os, std::span<const reflect::AnyRef> a) const;
  std::string SdumpValues(std::span<const reflect::AnyRef> a) const;

  // ---- inline formatting ----------------------------------------------------

  // Wraps `v` in a formatter bound to this configuration, which must outlive
  // it. An lvalue is referred to, not copied: the formatter must not outlive
  // it. An rvalue (a temporary) is copied into the formatter. A reflect::Any,
  // reflect::error or reflect::AnyRef gives the value it holds; a
  // reflect::Value handle is rendered through the handle.
  template <class T>
  Formatter NewFormatter(T&& v) const {
    return internal::makeFormatter(*this, std::forward<T>(v));
  }

  // Each argument wrapped in a formatter bound to this configuration.
  std::vector<Formatter> convertArgs(std::span<const strfmt::Arg> a) const;

  // The print family: strfmt's print operations over the arguments, each
  // wrapped in a formatter bound to this configuration. The byte counts are
  // what the facility reports; a Writer keeps its own failures.

  // An error whose text is the arguments formatted by `format`.
  template <class... Ts>
  reflect::error Errorf(std::string_view format, Ts&&... a) const {
    return Verrorf(format, internal::Args(std::forward<Ts>(a)...));
  }
  // The arguments, a space between any two, to `w`. Returns the byte count.
  template <class... Ts>
  std::size_t Fprint(Writer& w, Ts&&... a) const {
    return Vfprint(w, internal::Args(std::forward<Ts>(a)...));
  }
  // The arguments formatted by `format`, to `w`. Returns the byte count.
  template <class... Ts>
  std::size_t Fprintf(Writer& w, std::string_view format, Ts&&... a) const {
    return Vfprintf(w, format, internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprint, with a line feed after the last argument.
  template <class... Ts>
  std::size_t Fprintln(Writer& w, Ts&&... a) const {
    return Vfprintln(w, internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprint, to standard output.
  template <class... Ts>
  std::size_t Print(Ts&&... a) const {
    return Vprint(internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprintf, to standard output.
  template <class... Ts>
  std::size_t Printf(std::string_view format, Ts&&... a) const {
    return Vprintf(format, internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprintln, to standard output.
  template <class... Ts>
  std::size_t Println(Ts&&... a) const {
    return Vprintln(internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprint, returning the text.
  template <class... Ts>
  std::string Sprint(Ts&&... a) const {
    return Vsprint(internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprintf, returning the text.
  template <class... Ts>
  std::string Sprintf(std::string_view format, Ts&&... a) const {
    return Vsprintf(format, internal::Args(std::forward<Ts>(a)...));
  }
  // As Fprintln, returning the text.
  template <class... Ts>
  std::string Sprintln(Ts&&... a) const {
    return Vsprintln(internal::Args(std::forward<Ts>(a)...));
  }

  // The same over argument lists.
  reflect::error Verrorf(std::string_view format, std::span<const strfmt::Arg> a) const;
  std::size_t Vfprint(Writer& w, std::span<const strfmt::Arg> a) const;
  std::size_t Vfprintf(Writer& w, std::string_view format, std::span<const strfmt::Arg> a) const;
  std::size_t Vfprintln(Writer& w, std::span<const strfmt::Arg> a) const;
  std::size_t Vprint(std::span<const strfmt::Arg> a) const;
  std::size_t Vprintf(std::string_view format, std::span<const strfmt::Arg> a) const;
  std::size_t Vprintln(std::span<const strfmt::Arg> a) const;
  std::string Vsprint(std::span<const strfmt::Arg> a) const;
  std::string Vsprintf(std::string_view format, std::span<const strfmt::Arg> a) const;
  std::string Vsprintln(std::span<const strfmt::Arg> a) const;
};
REFLECT_RECORD(blurt, ConfigState, (),
               (Indent, MaxDepth, DisableMethods, DisablePointerMethods, DisablePointerAddresses,
                DisableCapacities, ContinueOnMethod, SortKeys, BlurtKeys))

// The default configuration: Indent one blank, everything else off. Used by
// the module-level entry points; the program does not change it.
extern ConfigState Config;

// Dumps each value to standard output with Config.
template <class... Ts>
void Dump(const Ts&... a) {
  Config.DumpValues({internal::Arg(a)...});
}

// Dumps each value to `w` with Config.
template <class... Ts>
void Fdump(Writer& w, const Ts&... a) {
  Config.FdumpValues(w, {internal::Arg(a)...});
}

// Dumps each value to `os` with Config.
template <class... Ts>
void Fdump(std::ostream& os, const Ts&... a) {
  Config.FdumpValues(os, {internal::Arg(a)...});
}

// Returns the dump of the values with Config.
template <class... Ts>
std::string Sdump(const Ts&... a) {
  return Config.SdumpValues({internal::Arg(a)...});
}

// Wraps `v` in a formatter bound to Config (see ConfigState::NewFormatter).
template <class T>
Formatter NewFormatter(T&& v) {
  return Config.NewFormatter(std::forward<T>(v));
}

// Each argument wrapped in a formatter bound to Config.
std::vector<Formatter> convertArgs(std::span<const strfmt::Arg> a);

// ---- the print family under Config --------------------------------------------
//
// ConfigState's print operations with Config. Call them qualified
// (blurt::Sprintf): strfmt's operations have the same forms and may be found
// by argument-dependent lookup as well.

// An error whose text is the arguments formatted by `format`.
template <class... Ts>
reflect::error Errorf(std::string_view format, Ts&&... a) {
  return Config.Errorf(format, std::forward<Ts>(a)...);
}
// The arguments, a space between any two, to `w`. Returns the byte count.
template <class... Ts>
std::size_t Fprint(Writer& w, Ts&&... a) {
  return Config.Fprint(w, std::forward<Ts>(a)...);
}
// The arguments formatted by `format`, to `w`. Returns the byte count.
template <class... Ts>
std::size_t Fprintf(Writer& w, std::string_view format, Ts&&... a) {
  return Config.Fprintf(w, format, std::forward<Ts>(a)...);
}
// As Fprint, with a line feed after the last argument.
template <class... Ts>
std::size_t Fprintln(Writer& w, Ts&&... a) {
  return Config.Fprintln(w, std::forward<Ts>(a)...);
}
// As Fprint, to standard output.
template <class... Ts>
std::size_t Print(Ts&&... a) {
  return Config.Print(std::forward<Ts>(a)...);
}
// As Fprintf, to standard output.
template <class... Ts>
std::size_t Printf(std::string_view format, Ts&&... a) {
  return Config.Printf(format, std::forward<Ts>(a)...);
}
// As Fprintln, to standard output.
template <class... Ts>
std::size_t Println(Ts&&... a) {
  return Config.Println(std::forward<Ts>(a)...);
}
// As Fprint, returning the text.
template <class... Ts>
std::string Sprint(Ts&&... a) {
  return Config.Sprint(std::forward<Ts>(a)...);
}
// The arguments formatted by `format`, each wrapped in a formatter bound to
// Config.
std::string Vsprintf(std::string_view format, std::span<const strfmt::Arg> a);
// As Fprintf, returning the text.
template <class... Ts>
std::string Sprintf(std::string_view format, Ts&&... a) {
  return blurt::Vsprintf(format, internal::Args(std::forward<Ts>(a)...));
}
// As Fprintln, returning the text.
template <class... Ts>
std::string Sprintln(Ts&&... a) {
  return Config.Sprintln(std::forward<Ts>(a)...);
}

// ---- BLURT(expr) -----------------------------------------------------------------

namespace internal {

// Writes "file:line: text = " and the dump of `v` with Config to standard
// output, as one block.
void dumpLabelled(std::string_view file, int line, std::string_view text, reflect::AnyRef v);

// Dumps `v` labelled, then hands it back: an lvalue as itself, an rvalue
// moved into the result.
template <class T>
decltype(auto) blurted(std::string_view file, int line, std::string_view text, T&& v) {
  dumpLabelled(file, line, text, Arg(v));
  if constexpr (std::is_lvalue_reference_v<T>) {
    return v;
  } else {
    return std::remove_cvref_t<T>(std::move(v));
  }
}

}  // namespace internal

}  // namespace blurt

// BLURT(expr) writes "file:line: expr = " and the dump of the expression's
// value to standard output (with blurt::Config), and is the value itself,
// so that it can wrap an expression in place:
//
//   int total = BLURT(price * count) + shipping;
//
// An lvalue stays the same object; an rvalue is moved into the result.
// Defining BLURT_DISABLED (before this header, or for the whole build)
// turns every BLURT(expr) into (expr): nothing is printed.
#if defined(BLURT_DISABLED)
#define BLURT(...) (__VA_ARGS__)
#else
#define BLURT(...) ::blurt::internal::blurted(__FILE__, __LINE__, #__VA_ARGS__, (__VA_ARGS__))
#endif

#endif  // BLURT_BLURT_H_
