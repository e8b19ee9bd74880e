// Declarations that make a record type known to the reflection layer.
//
// A record is described once, next to its definition:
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
// A named type with the shape of another type (an enum, or a class that
// derives from a reflectable type and adds no data) is declared with
// REFLECT_NAMED(qual, Type); it takes the kind of its underlying type and
// keeps its own name and methods.
#ifndef REFLECT_DESCRIBE_H_
#define REFLECT_DESCRIBE_H_

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#define REFLECT_DETAIL_NAME(QUAL, T) #QUAL "." #T

// At namespace scope, in the namespace of T.
#define REFLECT_RECORD(QUAL, T, BASES, MEMBERS)                               \
  BOOST_DESCRIBE_STRUCT(T, BASES, MEMBERS)                                    \
  [[maybe_unused]] inline constexpr const char* reflect_type_name(const T*) { \
    return REFLECT_DETAIL_NAME(QUAL, T);                                      \
  }

// Inside the body of T; leaves the access level at private.
#define REFLECT_CLASS(QUAL, T, BASES, PUBLIC, PRIVATE)       \
  BOOST_DESCRIBE_CLASS(T, BASES, PUBLIC, (), PRIVATE)        \
  friend constexpr const char* reflect_type_name(const T*) { \
    return REFLECT_DETAIL_NAME(QUAL, T);                     \
  }

// At namespace scope, in the namespace of T.
#define REFLECT_NAMED(QUAL, T)                                                \
  [[maybe_unused]] inline constexpr const char* reflect_type_name(const T*) { \
    return REFLECT_DETAIL_NAME(QUAL, T);                                      \
  }                                                                           \
  [[maybe_unused]] inline constexpr bool reflect_is_named(const T*) {         \
    return true;                                                              \
  }

#endif  // REFLECT_DESCRIBE_H_
