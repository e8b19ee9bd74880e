// Standard library types, recognised by their interface rather than by
// name, so that this header includes none of their headers: a program that
// uses std::set has included <set> itself. Included by builders.h; not for
// direct use.
#ifndef REFLECT_INTERNAL_STD_TYPES_H_
#define REFLECT_INTERNAL_STD_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "reflect/internal/names.h"

namespace reflect::internal {

// ---- containers --------------------------------------------------------------

template <class T>
concept Iterable = requires(T& c) {
  typename T::value_type;
  c.begin();
  c.end();
};

// Sets and multisets, ordered or not: keys without mapped values.
template <class T>
concept SetLike = Iterable<T> && requires {
  typename T::key_type;
  requires std::is_same_v<typename T::key_type, typename T::value_type>;
};

// Whether a set or map keeps equal keys (its insert gives an iterator, not
// an iterator and a flag).
template <class T>
concept MultiKeyed = requires(T& c, const typename T::value_type& v) {
  { c.insert(v) } -> std::same_as<typename T::iterator>;
};

// Maps that keep equal keys: std::multimap and std::unordered_multimap.
template <class T>
concept MultiMapLike = Iterable<T> && MultiKeyed<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

// Sequences without contiguous storage: std::list, std::forward_list,
// std::deque.
template <class T>
concept NodeSequence = Iterable<T> && !SetLike<T> && requires(T & c) {
  typename T::allocator_type;
  c.front();
  c.push_front(std::declval<typename T::value_type>());
};

// std::span: a view over contiguous elements.
template <class T>
concept SpanLike = requires(T& s) {
  typename T::element_type;
  T::extent;
  { s.data() } -> std::same_as<typename T::element_type*>;
  s.size();
};

// std::bitset.
template <class T>
concept BitsetLike = requires(const T& b) {
  { b.to_string() } -> std::same_as<std::string>;
  { b.test(std::size_t{0}) } -> std::same_as<bool>;
  b.count();
  { T().size() } -> std::same_as<std::size_t>;
};

// ---- pairs, tuples, variants -------------------------------------------------------

template <class T>
concept PairLike = requires(T& p) {
  typename T::first_type;
  typename T::second_type;
  p.first;
  p.second;
};

template <class T>
concept TupleLike = !PairLike<T> && requires {
  std::tuple_size<T>::value;
};

template <class T>
concept VariantLike = requires(const T& v) {
  { v.index() } -> std::same_as<std::size_t>;
  { v.valueless_by_exception() } -> std::same_as<bool>;
};

// The alternatives (or elements) of a class template instance.
template <class T>
struct TemplateArgs;
template <template <class...> class V, class... A>
struct TemplateArgs<V<A...>> {
  static constexpr std::size_t kCount = sizeof...(A);
  template <class F>
  static void ForEach(F&& f) {
    (f(static_cast<A*>(nullptr)), ...);
  }
};

// ---- time, paths, atomics ------------------------------------------------------------

template <class T>
concept DurationLike = requires(const T& d) {
  typename T::rep;
  T::period::num;
  T::period::den;
  { d.count() } -> std::same_as<typename T::rep>;
};

// A time point of the system clock (the one clock with to_time_t).
template <class T>
concept SysTimeLike = requires(const T& t) {
  typename T::clock;
  typename T::duration;
  t.time_since_epoch();
  T::clock::to_time_t(t);
};

// std::filesystem::path.
template <class T>
concept PathLike = requires(const T& p) {
  typename T::string_type;
  T::preferred_separator;
  { p.native() } -> std::same_as<const typename T::string_type&>;
  p.filename();
};

template <class T>
concept AtomicLike = requires(const T& a) {
  typename T::value_type;
  { a.load() } -> std::same_as<typename T::value_type>;
  T::is_always_lock_free;
};

// ---- adapters, references, exceptions, streams ------------------------------------------

// std::queue, std::stack and std::priority_queue.
template <class T>
concept AdapterLike = requires(T& a) {
  typename T::container_type;
  typename T::value_type;
  a.pop();
  a.size();
};

// The container an adapter keeps its elements in (its protected member c).
template <class A>
struct AdapterAccess : A {
  static const typename A::container_type& Of(const A& a) { return a.*(&AdapterAccess::c); }
};

// std::reference_wrapper.
template <class T>
concept ReferenceWrapperLike = requires(const T& r) {
  typename T::type;
  { r.get() } -> std::same_as<typename T::type&>;
};

// A class with operator<< onto a std::ostream.
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

// The text `put` writes onto a string stream for the value at `p`.
std::string StreamText(void (*put)(std::ostream&, const void*), const void* p);

// The readable name of a mangled type name (as std::type_info::name gives
// it), in storage that lives as long as the process.
std::string_view DemangledName(const char* mangled);

// std::any.
template <class T>
concept StdAnyLike = requires(const T& a) {
  { a.type() } -> std::same_as<const std::type_info&>;
  { a.has_value() } -> std::same_as<bool>;
};

// A type with the readable name of `t` and nothing to read: what a std::any
// holds when its type is not one the printer looks for. Made once per type.
const class Type* OpaqueType(const std::type_info& t);

// ---- types that are refused -----------------------------------------------------

// std::mutex, std::shared_mutex and the other locks.
template <class T>
concept LockLike = requires(T& m) {
  m.lock();
  m.unlock();
  { m.try_lock() } -> std::same_as<bool>;
};

// std::weak_ptr.
template <class T>
concept WeakPtrLike = requires(const T& w) {
  typename T::element_type;
  w.lock();
  { w.expired() } -> std::same_as<bool>;
};

// A time point of a clock other than the system clock.
template <class T>
concept OtherTimePointLike = !SysTimeLike<T> && requires(const T& t) {
  typename T::clock;
  typename T::duration;
  t.time_since_epoch();
};

// std::wstring, std::u16string, std::u32string and their views: text in
// units wider than a byte.
template <class T>
concept WideTextLike = requires {
  typename T::traits_type;
  typename T::value_type;
} && (std::is_same_v<typename T::value_type, wchar_t> ||
      std::is_same_v<typename T::value_type, char16_t> ||
      std::is_same_v<typename T::value_type, char32_t>);

// The closure type of a lambda, as the compiler names it: "<lambda(int)>"
// (GCC) or "(lambda at file.cpp:3:14)" (Clang) in its own scope.
template <class T>
concept ClosureLike = std::is_class_v<T> && (TypeNameOf<T>::kParts.name.starts_with("<lambda") ||
                                             TypeNameOf<T>::kParts.name.starts_with("(lambda "));

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

// A type that the reflection layer refuses with a message of its own:
// RefusedMessage<T>() fails to compile with that message.
template <class T>
concept Refused = !requires { sizeof(T); } || std::is_same_v<T, Int128> ||
                  std::is_same_v<T, Uint128> || std::is_union_v<T> ||
                  std::is_member_pointer_v<T> || LockLike<T> || WeakPtrLike<T> ||
                  OtherTimePointLike<T> || WideTextLike<T> || ClosureLike<T>;

template <class T>
consteval bool RefusedMessage() {
  static_assert(requires { sizeof(T); },
                "blurt cannot print a value of an incomplete type (a class that is only "
                "declared, or void): include the class's definition where the value is dumped");
  static_assert(!std::is_same_v<T, Int128> && !std::is_same_v<T, Uint128>,
                "blurt does not print 128-bit integers (__int128): dump the value converted to "
                "a 64-bit integer or to a string");
  static_assert(!std::is_union_v<T>,
                "blurt cannot tell which member of a union is active: dump that member, or "
                "hold the value in a std::variant");
  static_assert(!std::is_member_pointer_v<T>,
                "blurt does not print pointers to members: dump the member they designate in "
                "an object");
  static_assert(!LockLike<T>,
                "blurt does not print std::mutex or other locks: leave them out, describing the "
                "record with REFLECT_RECORD or REFLECT_CLASS and its other members");
  static_assert(!WeakPtrLike<T>,
                "blurt does not print std::weak_ptr: dump the std::shared_ptr that lock() gives");
  static_assert(!OtherTimePointLike<T>,
                "blurt prints time points of std::chrono::system_clock only: dump "
                "time_since_epoch(), a duration, or a system_clock time point");
  static_assert(!WideTextLike<T>,
                "blurt prints text in UTF-8: dump std::wstring, std::u16string and "
                "std::u32string converted to a std::string or std::u8string");
  static_assert(!ClosureLike<T>,
                "blurt does not print lambdas: dump a std::function made from one, or what it "
                "captures");
  return false;
}

// ---- names and texts, defined in the library -----------------------------------

// "chrono.milliseconds" for the standard units, else
// "chrono.duration[rep,num/den]".
std::string DurationName(std::string_view rep, std::intmax_t num, std::intmax_t den);
// A duration as Go writes one: "1.5s", "2m30s", "1h0m0s", "500ms", "0s".
std::string DurationText(std::int64_t nanoseconds);
// The time text of the instant `sec` seconds and `nsec` nanoseconds after
// the Unix epoch: what SetTimeText installed, else the seconds since the
// epoch.
std::string TimeText(std::int64_t sec, std::int64_t nsec);
// Installs the time text (the printer installs its time facility's).
void SetTimeText(std::string (*text)(std::int64_t sec, std::int64_t nsec));
// "name[a,b,...]" from the names of the types.
std::string GenericName(std::string_view name, const std::vector<const class Type*>& args);
// The decimal names of tuple positions, "0" to "63".
std::string_view PositionName(std::size_t i);
inline constexpr std::size_t kMaxTupleSize = 64;

// The nanoseconds in `count` units of num/den seconds, clamped to the int64
// range; exact for integer counts.
template <class Rep>
std::int64_t ToNanoseconds(Rep count, std::intmax_t num, std::intmax_t den) {
  if constexpr (std::is_integral_v<Rep>) {
    std::intmax_t mul = num * 1'000'000'000;
    std::intmax_t div = den;
    for (std::intmax_t a = mul, b = div; b != 0;) {  // divide both by their gcd
      const std::intmax_t r = a % b;
      a = b;
      b = r;
      if (b == 0) {
        mul /= a;
        div /= a;
      }
    }
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(count), mul, &scaled)) {
      return (count < 0) == (mul < 0) ? INT64_MAX : INT64_MIN;
    }
    return scaled / div;
  } else {
    const long double ns = static_cast<long double>(count) * num * 1e9L / den;
    if (!(ns > -9.2233720368547758e18L)) return INT64_MIN;
    if (!(ns < 9.2233720368547758e18L)) return INT64_MAX;
    return static_cast<std::int64_t>(ns);
  }
}

// A bit of a bitset, as the storage of a bool.
inline constexpr bool kBits[2] = {false, true};

}  // namespace reflect::internal

#endif  // REFLECT_INTERNAL_STD_TYPES_H_
