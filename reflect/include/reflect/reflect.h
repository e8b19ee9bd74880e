// The reflection layer: run-time types and value handles for C++ values.
//
// `TypeOf<T>()` describes a C++ type once; `Value::Of(Ref(x))` makes a
// handle on a value. The mapping from C++ types to kinds and names:
//
//   bool                          bool
//   int / unsigned                int / uint
//   signed char, short, long      int8, int16, int64 (long long too)
//   unsigned char (uint8_t) ...   uint8, uint16, uint64
//   char                          char (a C character: byte sequences of it
//                                 are dumped as bytes)
//   float, double                 float32, float64
//   std::complex<float/double>    complex64, complex128
//   std::string, std::string_view, const char*   string
//   std::vector<T>                []T (never nil)
//   std::optional<std::vector<T>> []T, nil when empty-handed (nullopt)
//   std::array<T, N>, T[N]        [N]T
//   std::map / unordered_map<K,V> map[K]V; in std::optional: nil-able
//   T*, unique_ptr, shared_ptr    *T; std::optional<T> (other T) too
//   std::function<R(A...)>, R(*)(A...)   func(A...) R
//   reflect::Any                  interface {} (a value of dynamic type)
//   reflect::error                error (the error interface)
//   reflect::Chan<T>              chan T
//   reflect::Uintptr              uintptr
//   reflect::UnsafePointer, void* unsafe.Pointer
//   described records             their qualified name ("kinesis.Record")
//   plain structs (no declaration) the compiler's name, qualified alike
//   enums                         their qualified name, the underlying kind
//   std::list, forward_list, deque []T, without capacity
//   std::set, unordered_set       set[T]; multisets multiset[T]
//   std::multimap, unordered_multimap   multimap[K]V
//   std::pair, std::tuple         pair[A,B], tuple[A,B,C]: records
//   std::variant                  variant[A,B]: a slot holding the alternative
//   std::span<T>, span<T, N>      []T without capacity, [N]T
//   std::byte                     uint8
//   std::bitset<N>                bitset[N]: a sequence of N bools, printed
//                                 as its bits
//   std::chrono::duration         chrono.seconds ... : the count, printed
//                                 as a duration text ("1.5s")
//   system_clock time points      chrono.sys_time, printed as a time text
//   std::filesystem::path         filesystem.path: a string
//   std::atomic<T>                atomic[T]: a slot holding the loaded value
//
// Standard library types are recognised by their interface, so their
// headers are not included here.
#ifndef REFLECT_REFLECT_H_
#define REFLECT_REFLECT_H_

#include <array>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reflect/describe.h"
#include "reflect/type.h"
#include "reflect/value.h"

namespace reflect {

template <class T>
const Type* TypeOf();

// A value of dynamic type that owns a copy of its value (the interface
// slot "interface {}"). Copies share the held value. Default: absent.
class Any {
 public:
  // The absent value.
  Any() = default;
  // Holds a copy of `v`, of type std::decay_t<V>.
  template <class V>
  requires(!std::is_same_v<std::decay_t<V>, Any> && !std::is_same_v<std::decay_t<V>, AnyRef>)
      Any(V&& v)  // NOLINT: implicit, like assigning to an interface slot
      : type_(TypeOf<std::decay_t<V>>()),
        box_(std::make_shared<std::decay_t<V>>(std::forward<V>(v))) {}

  // Whether a value is held.
  bool has_value() const { return type_ != nullptr; }
  // The held value's type; null when absent.
  const Type* type() const { return type_; }
  // The held value without ownership.
  AnyRef ref() const;

 private:
  const Type* type_ = nullptr;
  std::shared_ptr<void> box_;
};

// Whether values of V have the error-text method.
template <class V>
concept HasErrorMethod = requires(const V& v) {
  { v.Error() } -> std::convertible_to<std::string>;
};

// The error interface: absent (no error) or a value with an Error method.
class [[nodiscard]] error {
 public:
  // No error.
  error() = default;
  // An error held as its own value; its dynamic type names the error kind.
  template <class E>
  requires(HasErrorMethod<E> && !std::is_same_v<std::decay_t<E>, error>) error(E e)
      : v_(std::move(e)) {}  // NOLINT: implicit, like returning a concrete error

  // True when an error is present.
  explicit operator bool() const { return v_.has_value(); }
  // The error's text; empty when there is none.
  std::string Error() const;
  // The dynamic type of the error value; null when there is none.
  const Type* type() const { return v_.type(); }
  // The held value without ownership.
  AnyRef ref() const { return v_.ref(); }

 private:
  Any v_;
};

// A plain message error.
struct TextError {
  std::string text;
  // The message.
  std::string Error() const { return text; }
};
REFLECT_RECORD(errors, TextError, (), (text))

// A channel: a bounded queue shared by its copies. Default: nil.
template <class T>
class Chan {
 public:
  using value_type = T;

  // The nil channel.
  Chan() = default;
  // A channel with room for `capacity` queued elements.
  static Chan Make(std::size_t capacity) {
    Chan c;
    c.state_ = std::make_shared<State>();
    c.state_->capacity = capacity;
    return c;
  }
  // Queues `v` when there is room; false otherwise (and for nil).
  bool TrySend(T v) {
    if (!state_ || state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(v));
    return true;
  }
  // Elements queued.
  std::size_t len() const { return state_ ? state_->queue.size() : 0; }
  // Buffer size.
  std::size_t cap() const { return state_ ? state_->capacity : 0; }
  // The channel's identity; null for nil.
  const void* id() const { return state_.get(); }

 private:
  struct State {
    std::size_t capacity = 0;
    std::deque<T> queue;
  };
  std::shared_ptr<State> state_;
};

// An integer that holds an address.
struct Uintptr {
  std::uintptr_t value = 0;
  friend bool operator==(Uintptr, Uintptr) = default;
};

// A raw address of no particular type.
struct UnsafePointer {
  void* pointer = nullptr;
  friend bool operator==(UnsafePointer, UnsafePointer) = default;
};

// The value `v` as a value of dynamic type, without ownership. `v` must
// outlive every use of the result.
template <class T>
AnyRef Ref(const T& v);

// A NUL-terminated character array (a string literal) as a string value.
AnyRef CharsRef(const char* chars);

}  // namespace reflect

#include "reflect/internal/builders.h"

namespace reflect {

namespace internal {

// Records that `type` describes the C++ type `cpp` (for FindType).
void RegisterType(const std::type_info& cpp, const Type* type);

// The one description of T, registered as it is made.
template <class T>
struct TypeHolder {
  Type type;
  TypeHolder() : type(Build<T>()) { RegisterType(typeid(T), &type); }
};

}  // namespace internal

template <class T>
const Type* TypeOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (!std::is_same_v<U, T>) {
    return TypeOf<U>();
  } else if constexpr (internal::Refused<U>) {
    // Fails to compile with the reason, and nothing more is instantiated.
    [[maybe_unused]] constexpr bool kRefused = internal::RefusedMessage<U>();
    return nullptr;
  } else if constexpr (internal::IsPlainPointer<U>) {
    static const Type* const t = PtrTo(TypeOf<std::remove_pointer_t<U>>());
    return t;
  } else {
    // Never destroyed: a type outlives every value of it, also one dumped by
    // a static destructor or an exit handler after this holder would be gone.
    static const internal::TypeHolder<U>& holder = *new internal::TypeHolder<U>();
    return &holder.type;
  }
}

template <class T>
AnyRef Ref(const T& v) {
  void* p = const_cast<void*>(static_cast<const void*>(std::addressof(v)));
  if constexpr (internal::IsPlainPointer<std::remove_cv_t<T>>) {
    // Plain pointers are held in the word itself.
    return {TypeOf<T>(), const_cast<void*>(static_cast<const void*>(v))};
  } else {
    return {TypeOf<T>(), p};
  }
}

inline AnyRef Any::ref() const {
  if (type_ == nullptr) return {};
  void* p = box_.get();
  return {type_, type_->Direct() ? *static_cast<void**>(p) : p};
}

}  // namespace reflect

#endif  // REFLECT_REFLECT_H_
