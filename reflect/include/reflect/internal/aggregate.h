// Plain structs read without a declaration: their members by position
// (structured bindings) and their names, which the compiler spells out in
// the signature of a function whose template argument points to a member of
// an object that is never made (the inactive member of a union). Included
// by builders.h; not for direct use.
#ifndef REFLECT_INTERNAL_AGGREGATE_H_
#define REFLECT_INTERNAL_AGGREGATE_H_

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "reflect/internal/aggregate_cases.h"

namespace reflect::internal {

// Converts to any type: stands for one member's initialiser.
struct AnyInit {
  template <class U>
  operator U() const;  // NOLINT: implicit by design; never defined
};
template <std::size_t>
using AnyInitAt = AnyInit;

// Whether T{x0, ..., xN-1} is valid for initialisers of any type.
template <class T, std::size_t... I>
constexpr bool InitWith(std::index_sequence<I...> /*unused*/) {
  return requires {
    T{AnyInitAt<I>{}...};
  };
}

// Whether T{{t}, x1, ..., xN-1} is valid for a T lvalue t: true when the
// first member is a base class of T, initialised by slicing, and also when
// it is a member that can be built from a T (std::vector<T> through its
// initializer-list constructor, a type-erasing holder).
template <class T, std::size_t... I>
constexpr bool FirstTakesSelf(std::index_sequence<I...> /*unused*/) {
  return requires {
    T{{std::declval<const T&>()}, AnyInitAt<I>{}...};
  };
}

// Converts only to the base classes of T.
template <class T>
struct BaseInit {
  template <class U>
  requires(std::is_base_of_v<U, T> && !std::is_same_v<U, T>) operator U&()
      const;  // NOLINT: implicit by design; never defined
};

// Converts to nothing at all.
struct NoInit {};

// Whether T{b, x1, ..., xN-1} is valid for an initialiser b of type B.
template <class T, class B, std::size_t... I>
constexpr bool FirstTakes(std::index_sequence<I...> /*unused*/) {
  return requires {
    T{B{}, AnyInitAt<I>{}...};
  };
}

// Whether the first of T's N initialisers is a base class: it takes a T by
// slicing and takes a value that converts only to T's bases, but does not
// take a value that converts to nothing (as a member with a constructor
// template for any type would).
template <class T, std::size_t N>
consteval bool FirstIsBase() {
  if constexpr (N == 0) {
    return false;
  } else {
    using Rest = std::make_index_sequence<N - 1>;
    return FirstTakesSelf<T>(Rest{}) && FirstTakes<T, BaseInit<T>>(Rest{}) &&
           !FirstTakes<T, NoInit>(Rest{});
  }
}

// The number of initialisers T takes: its members, when the struct has no
// C array members (whose elements count one by one).
template <class T, std::size_t N = 0>
consteval std::size_t InitCount() {
  if constexpr (N > kMaxAggregateFields) {
    return N;
  } else if constexpr (InitWith<T>(std::make_index_sequence<N + 1>{})) {
    return InitCount<T, N + 1>();
  } else {
    return N;
  }
}

// Whether values of U, and what U holds, can be copied: a container of
// move-only elements declares a copy constructor all the same.
template <class U>
consteval bool DeepCopyable() {
  if constexpr (!std::is_copy_constructible_v<U>) {
    return false;
  } else if constexpr (requires {
                         typename U::first_type;
                         typename U::second_type;
                       }) {
    return DeepCopyable<std::remove_cv_t<typename U::first_type>>() &&
           DeepCopyable<std::remove_cv_t<typename U::second_type>>();
  } else if constexpr (requires {
                         typename U::value_type;
                         typename U::iterator;
                       }) {
    if constexpr (std::is_same_v<std::remove_cv_t<typename U::value_type>, U>) {
      return true;
    } else {
      return DeepCopyable<std::remove_cv_t<typename U::value_type>>();
    }
  } else {
    return true;
  }
}

// Converts to any type that can be copied deeply: stands for the one
// initialiser inside braces. A container member of move-only elements
// (std::vector<std::unique_ptr<T>>) then never takes it as the element of
// an initializer list, whose constructor Clang instantiates, copying.
struct BracedInit {
  // (Not to itself: copying it asks whether it converts to itself.)
  template <class U>
  requires(!std::is_same_v<U, BracedInit> && DeepCopyable<U>()) operator U()
      const;  // NOLINT: implicit by design; never defined
};
template <std::size_t>
using BracedInitAt = BracedInit;

// Whether T{{x0}, ..., {xK-1}} is valid: each initialiser braced, so that
// it initialises one member as a whole (an array member's first element,
// the rest of the array zero), the other members as T{} would.
template <class T, std::size_t... I>
constexpr bool InitBraced(std::index_sequence<I...> /*unused*/) {
  return requires {
    T{{BracedInitAt<I>{}}...};
  };
}

// Whether T{{x0}, ..., {xK-1}, y0, ..., yM-1} is valid.
template <class T, std::size_t... I, std::size_t... J>
constexpr bool InitBracedThenAny(std::index_sequence<I...> /*unused*/,
                                 std::index_sequence<J...> /*unused*/) {
  return requires {
    T{{BracedInitAt<I>{}}..., AnyInitAt<J>{}...};
  };
}

// The most braced initialisers T takes, counted from one up to the first
// number it refuses.
template <class T, std::size_t K = 0>
consteval std::size_t BracedCount() {
  if constexpr (K > kMaxAggregateFields) {
    return K;
  } else if constexpr (InitBraced<T>(std::make_index_sequence<K + 1>{})) {
    return BracedCount<T, K + 1>();
  } else {
    return K;
  }
}

// Whether T, which takes N initialisers of any type, has a C array member:
// each element of one takes an initialiser of its own, so T has fewer
// members than N. With K braced initialisers valid, the first K members
// take one each; then T{{x} x K, y ...} with N initialisers in all is valid
// when those K members are no arrays (each of the others takes its y as it
// does in T{y ...}), and refused when one of them is (the array, braced,
// takes one initialiser where it took one per element). Members that
// cannot be made from a braced initialiser leave K short of them and an
// array after them unseen: then false, and the members are bound as if
// there were no array.
template <class T, std::size_t N>
consteval bool HasArrayMember() {
  constexpr std::size_t k = BracedCount<T>();
  if constexpr (k == 0 || k > N) {
    return false;
  } else {
    return !InitBracedThenAny<T>(std::make_index_sequence<k>{}, std::make_index_sequence<N - k>{});
  }
}

// Why a plain struct cannot be read field by field.
enum class AggregateFault {
  kNone,
  kTooMany,
  kNotValueInitialisable,  // reference members, usually
  kBase,
  kReference,
  kLayout,    // bit-fields, usually
  kVolatile,  // volatile members, which cannot be read at compile time
  kArray,     // C array members, whose elements take initialisers one by one
};

template <std::size_t I, class M0, class... M>
constexpr auto& Nth(M0& m0, M&... m) {
  if constexpr (I == 0) {
    return m0;
  } else {
    return Nth<I - 1>(m...);
  }
}

// Picks member I out of all the members.
template <std::size_t I>
struct NthOf {
  template <class... M>
  constexpr auto& operator()(M&... m) const {
    return Nth<I>(m...);
  }
};

template <class... M>
consteval AggregateFault CheckMembers(TypeList<M...> /*unused*/, std::size_t size,
                                      std::size_t align) {
  if ((std::is_reference_v<M> || ...)) return AggregateFault::kReference;
  if ((std::is_volatile_v<M> || ...)) return AggregateFault::kVolatile;
  // The size the members would take if each had its own storage, or if
  // the empty ones took none, as [[no_unique_address]] lets them.
  auto layout = [align](bool empty_takes_none) {
    std::size_t offset = 0;
    std::size_t max_align = align;
    auto place = [&](std::size_t s, std::size_t a) {
      offset = (offset + a - 1) / a * a + s;
      if (a > max_align) max_align = a;
    };
    (place(empty_takes_none && std::is_empty_v<M> ? 0 : sizeof(M), alignof(M)), ...);
    return (offset + max_align - 1) / max_align * max_align;
  };
  return layout(false) == size || layout(true) == size ? AggregateFault::kNone
                                                       : AggregateFault::kLayout;
}

template <class T>
consteval AggregateFault CheckAggregate() {
  constexpr std::size_t n = InitCount<T>();
  if constexpr (n > kMaxAggregateFields) {
    return AggregateFault::kTooMany;
  } else if constexpr (!InitWith<T>(std::make_index_sequence<n>{})) {
    return AggregateFault::kNotValueInitialisable;
  } else if constexpr (FirstIsBase<T, n>()) {
    return AggregateFault::kBase;
  } else if constexpr (HasArrayMember<T, n>()) {
    return AggregateFault::kArray;
  } else if constexpr (n == 0) {
    return AggregateFault::kNone;
  } else {
    using Members = decltype(VisitMembers<n, true>(std::declval<T&>(), 0));
    return CheckMembers(Members{}, sizeof(T), alignof(T));
  }
}

// Says which declaration a plain struct that cannot be read needs.
template <class T, AggregateFault F = CheckAggregate<T>()>
constexpr bool ReportAggregateFault() {
  static_assert(F != AggregateFault::kTooMany,
                "this plain struct has more members than blurt reads without a declaration "
                "(40): describe it with REFLECT_RECORD(qual, Type, (), (members...))");
  static_assert(F != AggregateFault::kBase,
                "this plain struct has a base class: describe it with "
                "REFLECT_RECORD(qual, Type, (Base), (members...))");
  static_assert(F != AggregateFault::kReference && F != AggregateFault::kNotValueInitialisable,
                "this plain struct has reference members (or members that cannot be "
                "initialised from a value): describe it with REFLECT_RECORD(qual, Type, (), "
                "(the other members...))");
  static_assert(F != AggregateFault::kVolatile,
                "this plain struct has volatile members, which blurt does not read: describe "
                "it with REFLECT_RECORD(qual, Type, (), (the other members...))");
  static_assert(F != AggregateFault::kArray,
                "this plain struct has C array members, which blurt does not read without a "
                "declaration: make them std::array, or describe the struct with "
                "REFLECT_RECORD(qual, Type, (), (members...))");
  static_assert(F != AggregateFault::kLayout,
                "this plain struct has bit-fields (or aligned members): describe it with "
                "REFLECT_RECORD(qual, Type, (), (the members that are not bit-fields...))");
  return F == AggregateFault::kNone;
}

// Where the members of a T that is never made are: the inactive member of a
// constant union, where T's members can be destroyed in constant
// expressions; else an object that is declared and never defined (which
// Clang 14 refuses for a type without linkage: one in an anonymous
// namespace or local to a function).
template <class T>
union PhantomStorage {
  char none;
  T value;
  constexpr PhantomStorage() : none() {}
  constexpr ~PhantomStorage() {}
};

template <class T>
struct Phantom {
  static const T object;
};

template <class T>
struct PhantomWithoutLinkage {
  static constexpr PhantomStorage<T> storage{};
};

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wundefined-var-template"
#endif

template <class T>
consteval const T& PhantomObject() {
  if constexpr (__is_literal_type(PhantomStorage<T>)) {
    return PhantomWithoutLinkage<T>::storage.value;
  } else {
    return Phantom<T>::object;
  }
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

template <class T>
struct MemberAddress {
  const T* pointer;
};

// The compiler's signature of this function, which spells out the member
// that P points to: "... [with auto P = MemberAddress<int>{(&
// Phantom<shop::Item>::storage...::value.shop::Item::Count)}]" (GCC),
// "... [P = {&storage.value.Count}]" (Clang).
template <auto P>
consteval const char* MemberPretty() {
  return __PRETTY_FUNCTION__;
}

// The name of the member that P points to: the identifier before the
// closing brace of the template argument.
template <auto P>
consteval std::string_view MemberName() {
  std::string_view s = MemberPretty<P>();
  std::size_t end = s.rfind('}');
  while (end > 0 && (s[end - 1] == ')' || s[end - 1] == ' '))
    --end;
  std::size_t begin = end;
  while (begin > 0 && s[begin - 1] != '.' && s[begin - 1] != ':' && s[begin - 1] != '>' &&
         s[begin - 1] != ' ' && s[begin - 1] != '&')
    --begin;
  return s.substr(begin, end - begin);
}

template <class T, std::size_t N, std::size_t I>
consteval const auto& PhantomMember() {
  return VisitMembers<N, false>(PhantomObject<T>(), NthOf<I>{});
}

template <class T, std::size_t N, std::size_t I>
consteval std::string_view FieldName() {
  constexpr const auto& member = PhantomMember<T, N, I>();
  using M = std::remove_cvref_t<decltype(member)>;
  return MemberName<MemberAddress<M>{&member}>();
}

template <class T, std::size_t N, std::size_t... I>
consteval std::array<std::string_view, N> FieldNames(std::index_sequence<I...> /*unused*/) {
  return {FieldName<T, N, I>()...};
}

// The number of members of the plain struct T, and their names.
template <class T>
struct AggregateOf {
  static constexpr std::size_t kCount = InitCount<T>();
  static constexpr std::array<std::string_view, kCount> kNames =
      FieldNames<T, kCount>(std::make_index_sequence<kCount>{});

  // The type of member I.
  template <std::size_t I>
  using Member =
      std::remove_cvref_t<decltype(VisitMembers<kCount, false>(std::declval<T&>(), NthOf<I>{}))>;

  // The address of member I inside a T's storage.
  template <std::size_t I>
  static void* At(void* p) {
    auto& m = VisitMembers<kCount, false>(*static_cast<T*>(p), NthOf<I>{});
    return const_cast<void*>(static_cast<const void*>(&m));
  }
};

}  // namespace reflect::internal

#endif  // REFLECT_INTERNAL_AGGREGATE_H_
