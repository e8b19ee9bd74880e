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
// method print through it. Records are made known once with REFLECT_RECORD
// (see reflect/describe.h).
#ifndef BLURT_BLURT_H_
#define BLURT_BLURT_H_

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "reflect/reflect.h"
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

}  // namespace internal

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

  // Dumps each value to standard output, each followed by a line feed. The
  // output of one call is written as one block.
  template <class... Ts>
  void Dump(const Ts&... a) const {
    DumpValues({internal::Arg(a)...});
  }
  // Dumps each value to `w`.
  template <class... Ts>
  void Fdump(Writer& w, const Ts&... a) const {
    FdumpValues(w, {internal::Arg(a)...});
  }
  // Returns the dump of the values as text.
  template <class... Ts>
  std::string Sdump(const Ts&... a) const {
    return SdumpValues({internal::Arg(a)...});
  }

  // The same over values of dynamic type.
  void DumpValues(std::initializer_list<reflect::AnyRef> a) const;
  void FdumpValues(Writer& w, std::initializer_list<reflect::AnyRef> a) const;
  std::string SdumpValues(std::initializer_list<reflect::AnyRef> a) const;
  void DumpValues(std::span<const reflect::AnyRef> a) const;
  void FdumpValues(Writer& w, std::span<const reflect::AnyRef> a) const;
  std::string SdumpValues(std::span<const reflect::AnyRef> a) const;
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

// Returns the dump of the values with Config.
template <class... Ts>
std::string Sdump(const Ts&... a) {
  return Config.SdumpValues({internal::Arg(a)...});
}

}  // namespace blurt

#endif  // BLURT_BLURT_H_
