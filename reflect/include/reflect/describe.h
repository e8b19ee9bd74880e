// Declarations that make a type known to the reflection layer.
//
// Plain structs (public data members only, no base class) need none: their
// fields and names are read by the compiler. A record is otherwise
// described once, next to its definition, in the namespace that declares
// it:
//
//   namespace shop {
//   struct Item {
//     std::string Name;
//     int Count = 0;
//   };
//   REFLECT_RECORD(shop, Item, (), (Name, Count))
//   }  // namespace shop
//
// A class with non-public members describes itself inside its body; the
// reflection layer reads those members as read-only values:
//
//   class Account {
//     REFLECT_CLASS(bank, Account, (), (Owner), (balance_))
//    public:
//     std::string Owner;
//    private:
//     long balance_ = 0;
//   };
//
// The qualifier is the short module name printed before the type's own name
// ("shop.Item"). Bases listed in the second group appear as embedded fields,
// named after the base type, before the members.
//
// A named type with the shape of another type, such as a class that derives
// from a reflectable type and adds no data, is declared with
// REFLECT_NAMED(qual, Type, Base); it takes the kind of Base and keeps its
// own name and methods. An enum is declared with REFLECT_NAMED(qual, Enum)
// for its name alone, or with REFLECT_ENUM(qual, Enum, enumerators...) (or
// Boost.Describe's BOOST_DESCRIBE_ENUM) to print enumerators by name.
#ifndef REFLECT_DESCRIBE_H_
#define REFLECT_DESCRIBE_H_

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <string>
#include <typeinfo>

namespace reflect::internal {

// Records the Error (else String) method of a described type, so that a
// thrown value of the type can be given its own text.
void RegisterMethodText(const std::type_info& type, std::string (*text)(void* object));

template <class T>
std::string MethodTextOf(void* object) {
  T& v = *static_cast<T*>(object);
  if constexpr (requires { v.Error(); }) {
    return v.Error();
  } else {
    return v.String();
  }
}

// Registers T's method text when T has an Error or String method; returns
// true.
template <class T>
bool RegisterDescribed() {
  if constexpr (
      requires(T & v) { std::string(v.Error()); } || requires(T & v) { std::string(v.String()); }) {
    RegisterMethodText(typeid(T), &MethodTextOf<T>);
  }
  return true;
}

namespace adl {
// Stops ordinary lookup here, so that NameFound asks argument-dependent
// lookup alone: the declarations in T's own namespace.
void reflect_type_name() = delete;
template <class T>
concept NameFound = requires(const T* p) {
  reflect_type_name(p);
};
}  // namespace adl

}  // namespace reflect::internal

#define REFLECT_DETAIL_NAME(QUAL, T) #QUAL "." #T

// At namespace scope, in the namespace of T.
#define REFLECT_RECORD(QUAL, T, BASES, MEMBERS)                                                    \
  BOOST_DESCRIBE_STRUCT(T, BASES, MEMBERS)                                                         \
  [[maybe_unused]] inline constexpr const char* reflect_type_name(const T*) {                      \
    return REFLECT_DETAIL_NAME(QUAL, T);                                                           \
  }                                                                                                \
  static_assert(::reflect::internal::adl::NameFound<T>, "REFLECT_RECORD(" #QUAL ", " #T            \
                                                        ", ...) must stand in the namespace that " \
                                                        "declares " #T);                           \
  [[maybe_unused]] inline const bool reflect_registered_##T =                                      \
      ::reflect::internal::RegisterDescribed<T>();

// Inside the body of T; leaves the access level at private.
#define REFLECT_CLASS(QUAL, T, BASES, PUBLIC, PRIVATE)       \
  BOOST_DESCRIBE_CLASS(T, BASES, PUBLIC, (), PRIVATE)        \
  friend constexpr const char* reflect_type_name(const T*) { \
    return REFLECT_DETAIL_NAME(QUAL, T);                     \
  }                                                          \
  static inline const bool reflect_registered_ = ::reflect::internal::RegisterDescribed<T>();

// At namespace scope, in the namespace of T. A class names the type it
// derives from and shares its shape with as a third argument.
#define REFLECT_NAMED(QUAL, T, ...)                                                             \
  [[maybe_unused]] inline constexpr const char* reflect_type_name(const T*) {                   \
    return REFLECT_DETAIL_NAME(QUAL, T);                                                        \
  }                                                                                             \
  [[maybe_unused]] inline constexpr bool reflect_is_named(const T*) {                           \
    return true;                                                                                \
  }                                                                                             \
  __VA_OPT__(                                                                                   \
      [[maybe_unused]] inline __VA_ARGS__* reflect_underlying_of(const T*) { return nullptr; }) \
  static_assert(::reflect::internal::adl::NameFound<T>,                                         \
                "REFLECT_NAMED(" #QUAL ", " #T                                                  \
                ", ...) must stand in the namespace that declares " #T);                        \
  [[maybe_unused]] inline const bool reflect_registered_##T =                                   \
      ::reflect::internal::RegisterDescribed<T>();

// At namespace scope, in the namespace of the enum E: its name, and its
// enumerators, which print by name.
#define REFLECT_ENUM(QUAL, E, ...)                                            \
  BOOST_DESCRIBE_ENUM(E, __VA_ARGS__)                                         \
  [[maybe_unused]] inline constexpr const char* reflect_type_name(const E*) { \
    return REFLECT_DETAIL_NAME(QUAL, E);                                      \
  }                                                                           \
  static_assert(::reflect::internal::adl::NameFound<E>,                       \
                "REFLECT_ENUM(" #QUAL ", " #E                                 \
                ", ...) must stand in the namespace that declares " #E);

#endif  // REFLECT_DESCRIBE_H_
