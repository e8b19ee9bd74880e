// Formatted printing with printf-style directives over reflected values.
//
// A directive is '%', flags ('#', '0', '+', '-', ' '), an optional width and
// precision (decimal numbers or '*', which takes an int argument; '[n]'
// before a '*' or the verb picks argument n, counted from 1), and a verb:
//
//   %v   the value in its natural form; %+v adds record field names, %#v
//        writes values as source-like literals with their type names
//   %T   the type name of the argument        %p   the address it holds
//   %t   bool                %d %b %o %O %x %X %c %q %U   integers
//   %e %E %f %F %g %G %b %x %X   floating-point and complex numbers
//   %s %q %x %X   text and byte sequences     %%   a percent sign
//
// A long double prints as a double would, except under %v beyond a double's
// range (where the double is infinite or zero): there by its own shortest
// digits, "1e+400".
//
// Arrays and slices print as "[1 2 3]", maps as "map[k:v ...]" with their
// keys in order, records as "{1 x}", a pointer to a container at the top as
// "&{...}", other pointers as their address, null values as "<nil>". A value
// with an error-text or string method prints through it (error first) under
// %v %s %q %x %X, except under %#v. An argument whose type derives from
// Formatter formats itself under every verb but %T and %p.
//
// A directive that does not fit its argument is written as a marker:
// "%!d(string=hi)", "%!d(MISSING)", "%!(EXTRA int=3)", "%!(NOVERB)",
// "%!(BADWIDTH)", "%!(BADPREC)", "%!d(BADINDEX)". An exception thrown by a
// value's own method while it is printed is written as
// "%!v(PANIC=String method: <what>)". A print operation started by such a
// method, once nested operations (dumps included) have used half of the
// thread's stack, throws std::runtime_error instead of printing
// (textbase::PrintNesting), so a method that prints its own value is
// reported as failed rather than exhausting the stack.
#ifndef STRFMT_STRFMT_H_
#define STRFMT_STRFMT_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "reflect/reflect.h"
#include "strfmt/writer.h"

namespace strfmt {

// The state of the directive being printed, handed to a Formatter: its flags,
// width and precision, and the output (written through Write).
class State : public Writer {
 public:
  // Whether the flag `c` (one of '0', '-', '+', '#', ' ') was given.
  virtual bool Flag(char c) const = 0;
  // The width, when one was given.
  virtual std::optional<int> Width() const = 0;
  // The precision, when one was given.
  virtual std::optional<int> Precision() const = 0;
};

// The custom-format hook. An argument whose type derives from Formatter is
// printed by calling Format with the directive's state and verb; the printer
// writes nothing of its own for that directive. The verbs 'T' and 'p' never
// reach the hook: they describe the argument itself.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Writes the argument's rendering for `verb` to `st`.
  virtual void Format(State& st, char32_t verb) = 0;
};

namespace internal {
// Records that values of `type` are Formatters reached by `cast` from their
// storage.
void RegisterFormatter(const reflect::Type* type, Formatter* (*cast)(void* storage));

// The Formatter inside the storage of a T.
template <class T>
Formatter* CastToFormatter(void* storage) {
  return static_cast<T*>(storage);
}

// Registers T on the first call for T.
template <class T>
void RegisterOnce() {
  [[maybe_unused]] static const bool registered =
      (RegisterFormatter(reflect::TypeOf<T>(), &CastToFormatter<T>), true);
}
}  // namespace internal

// Makes the described type T, which derives from Formatter, known as one
// wherever it is met by reflection (inside containers, records, interface
// slots, behind pointers). A T passed directly as an argument is known
// without this call.
template <class T>
requires(
    std::is_base_of_v<Formatter, T>&& reflect::internal::Described<T>) void RegisterFormatter() {
  internal::RegisterOnce<T>();
}

// One argument of a print operation: nothing (printed "<nil>"), a value of
// dynamic type, a reflection handle, or a Formatter. It refers to the value
// without owning it; the value must outlive the print operation.
class Arg {
 public:
  // What an argument holds.
  enum class Tag { kAbsent, kRef, kValue, kFormatter };

  // The absent argument.
  Arg() = default;

  // Any reflectable value. reflect::Any and reflect::error give the value
  // they hold; a character array gives its text up to the first NUL; a
  // nullptr is absent; a reflect::Value is printed through its handle. A value
  // of a type derived from Formatter, or a pointer to one, becomes a Formatter
  // argument (Format may change it, so it must not be an object defined
  // const).
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Arg>)
      Arg(T&& v) {  // NOLINT: implicit, arguments convert silently
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_base_of_v<Formatter, U>) {
      tag_ = Tag::kFormatter;
      formatter_ = const_cast<U*>(&v);
      if constexpr (reflect::internal::Described<U>) {
        internal::RegisterOnce<U>();
        ref_ = reflect::Ref(v);
      }
    } else if constexpr (std::is_pointer_v<U> &&
                         std::is_base_of_v<Formatter, std::remove_cv_t<std::remove_pointer_t<U>>>) {
      using P = std::remove_cv_t<std::remove_pointer_t<U>>;
      tag_ = Tag::kFormatter;
      formatter_ = const_cast<P*>(v);
      if constexpr (reflect::internal::Described<P>) {
        internal::RegisterOnce<P>();
        P* p = const_cast<P*>(v);
        ref_ = {reflect::TypeOf<P*>(), p};
      }
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
      tag_ = Tag::kAbsent;
    } else if constexpr (std::is_array_v<U> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
      const void* nul = std::memchr(v, 0, std::extent_v<U>);
      text_ = std::string_view(v, nul != nullptr
                                      ? static_cast<std::size_t>(static_cast<const char*>(nul) - v)
                                      : std::extent_v<U>);
      tag_ = Tag::kRef;
      ref_ = {reflect::TypeOf<std::string_view>(), &text_};
    } else if constexpr (std::is_same_v<U, reflect::Any> || std::is_same_v<U, reflect::error>) {
      ref_ = v.ref();
      tag_ = ref_ ? Tag::kRef : Tag::kAbsent;
    } else if constexpr (std::is_same_v<U, reflect::AnyRef>) {
      ref_ = v;
      tag_ = ref_ ? Tag::kRef : Tag::kAbsent;
    } else if constexpr (std::is_same_v<U, reflect::Value>) {
      tag_ = Tag::kValue;
      value_ = v;
    } else {
      tag_ = Tag::kRef;
      ref_ = reflect::Ref(v);
    }
  }

  // Copies refer to the same value.
  Arg(const Arg& other) { *this = other; }
  // Refers to the value `other` refers to.
  Arg& operator=(const Arg& other) {
    tag_ = other.tag_;
    ref_ = other.ref_;
    value_ = other.value_;
    formatter_ = other.formatter_;
    text_ = other.text_;
    if (other.ref_.word == &other.text_) ref_.word = &text_;
    return *this;
  }
  ~Arg() = default;

  // What the argument holds.
  Tag tag() const { return tag_; }
  // The value (kRef), or the Formatter's own reflected value when its type
  // is described (kFormatter); empty otherwise.
  reflect::AnyRef ref() const { return ref_; }
  // The handle (kValue).
  const reflect::Value& value() const { return value_; }
  // The Formatter (kFormatter); null for a null pointer to one.
  Formatter* formatter() const { return formatter_; }

 private:
  Tag tag_ = Tag::kAbsent;
  reflect::AnyRef ref_;
  reflect::Value value_;
  Formatter* formatter_ = nullptr;
  std::string_view text_;
};

// An error made by Errorf: a message.
struct MessageError {
  std::string Text;
  // The message.
  std::string Error() const { return Text; }
};
REFLECT_RECORD(strfmt, MessageError, (), (Text))

// ---- the print family over argument lists ----------------------------------

// Formats `args` by `format` and writes the result to `w` in one write.
// Returns the number of bytes written.
std::size_t Vfprintf(Writer& w, std::string_view format, std::span<const Arg> args);
// Formats `args` by `format`.
std::string Vsprintf(std::string_view format, std::span<const Arg> args);
// Formats `args` by `format` to standard output. Returns the number of bytes.
std::size_t Vprintf(std::string_view format, std::span<const Arg> args);
// An error whose text is `args` formatted by `format`.
reflect::error Verrorf(std::string_view format, std::span<const Arg> args);

// Writes each argument as %v, with a space between two arguments of which
// neither is text, to `w` in one write. Returns the number of bytes written.
std::size_t Vfprint(Writer& w, std::span<const Arg> args);
// Each argument as %v, a space between two that are both not text.
std::string Vsprint(std::span<const Arg> args);
// As Vfprint, to standard output.
std::size_t Vprint(std::span<const Arg> args);

// Writes each argument as %v, a space between any two and a line feed at the
// end, to `w` in one write. Returns the number of bytes written.
std::size_t Vfprintln(Writer& w, std::span<const Arg> args);
// Each argument as %v, a space between any two, a line feed at the end.
std::string Vsprintln(std::span<const Arg> args);
// As Vfprintln, to standard output.
std::size_t Vprintln(std::span<const Arg> args);

// ---- variadic forms ----------------------------------------------------------

// Vfprintf over the arguments given.
template <class... Args>
std::size_t Fprintf(Writer& w, std::string_view format, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vfprintf(w, format, list);
}
// Vsprintf over the arguments given.
template <class... Args>
std::string Sprintf(std::string_view format, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vsprintf(format, list);
}
// Vprintf over the arguments given.
template <class... Args>
std::size_t Printf(std::string_view format, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vprintf(format, list);
}
// Verrorf over the arguments given.
template <class... Args>
reflect::error Errorf(std::string_view format, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Verrorf(format, list);
}
// Vfprint over the arguments given.
template <class... Args>
std::size_t Fprint(Writer& w, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vfprint(w, list);
}
// Vsprint over the arguments given.
template <class... Args>
std::string Sprint(Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vsprint(list);
}
// Vprint over the arguments given.
template <class... Args>
std::size_t Print(Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vprint(list);
}
// Vfprintln over the arguments given.
template <class... Args>
std::size_t Fprintln(Writer& w, Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vfprintln(w, list);
}
// Vsprintln over the arguments given.
template <class... Args>
std::string Sprintln(Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vsprintln(list);
}
// Vprintln over the arguments given.
template <class... Args>
std::size_t Println(Args&&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(std::forward<Args>(args))...};
  return Vprintln(list);
}

}  // namespace strfmt

#endif  // STRFMT_STRFMT_H_
