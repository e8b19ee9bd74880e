// The members of a plain struct, bound by position: written out for every
// member count up to kMaxAggregateFields. Included by aggregate.h; not for
// direct use.
#ifndef REFLECT_INTERNAL_AGGREGATE_CASES_H_
#define REFLECT_INTERNAL_AGGREGATE_CASES_H_

#include <cstddef>

namespace reflect::internal {

// The most members a plain struct may have to be read without a
// declaration.
inline constexpr std::size_t kMaxAggregateFields = 40;

// A list of types.
template <class... M>
struct TypeList {};

// With kTypes, the declared types of the N members of `t` (a TypeList, for
// use in decltype only); otherwise f(members...), each member an lvalue.
template <std::size_t N, bool kTypes, class T, class F>
constexpr decltype(auto) VisitMembers(T& t, [[maybe_unused]] F&& f) {
  // N must equal the exact number of non-static data members of T. A structured binding with too
  // few or too many names is a hard compile error inside this body, not a substitution failure, so
  // the count has to be found before the call. N of 0 is refused because a binding needs at least
  // one name. The upper bound matches the last branch below, so raising kMaxAggregateFields also
  // needs a new branch.
  static_assert(N >= 1 && N <= kMaxAggregateFields);
  // Exactly one branch is instantiated for each N and the others are discarded. Their bindings,
  // which would not match T's member count, are therefore never checked against T.
  if constexpr (N == 1) {
    // Binding with auto& makes a0 name the member inside t itself, not a copy, so whatever f
    // writes lands in the object. The binding compiles only if every non-static data member of T
    // is public, all of them are declared in T or all in one and the same base, and none is an
    // anonymous union.
    auto& [a0] = t;
    // Both modes share one binding, so the type list and the argument list always agree in length
    // and in order, which is the order of declaration in the class.
    if constexpr (kTypes) {
      // decltype of a structured binding gives the member's declared type with t's const added.
      // For struct P { int x; std::string& s; } this is TypeList<int, std::string&>. For a const P
      // it is TypeList<const int, std::string&>, because const does not apply to a reference.
      return TypeList<decltype(a0)>{};
    } else {
      // Each name is passed as an lvalue, so f may take its parameters by reference, and
      // decltype(auto) returns f's result as it is, a reference if f returns one. A bit-field
      // member reaches f too, but only a by-value or const reference parameter can accept it.
      return f(a0);
    }
  } else if constexpr (N == 2) {
    // For struct { int a; char b; } a0 is a and a1 is b. Swapping the two declarations in the
    // struct swaps what each position carries, and so the order of every list built from here.
    auto& [a0, a1] = t;
    if constexpr (kTypes) {
      // The entry types line up index by index with the arguments f receives in the other mode:
      // entry 0 is decltype(a0), the type of the first argument.
      return TypeList<decltype(a0), decltype(a1)>{};
    } else {
      // With kTypes false nothing here inspects the types; f alone decides what to do with the two
      // members.
      return f(a0, a1);
    }
  } else if constexpr (N == 3) {
    auto& [a0, a1, a2] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2)>{};
    } else {
      // f must accept exactly N arguments. A generic lambda over auto&... accepts any count, while
      // one fixed to two parameters fails to compile here, where N is 3.
      return f(a0, a1, a2);
    }
  } else if constexpr (N == 4) {
    // A struct of four one-byte members r, g, b and a lands here, with a0 through a3 bound to them
    // in that order.
    auto& [a0, a1, a2, a3] = t;
    if constexpr (kTypes) {
      // The TypeList object is empty and carries the four types only in its template arguments, so
      // callers read it through decltype and never use the returned value.
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3)>{};
    } else {
      return f(a0, a1, a2, a3);
    }
  } else if constexpr (N == 5) {
    auto& [a0, a1, a2, a3, a4] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4)>{};
    } else {
      return f(a0, a1, a2, a3, a4);
    }
  } else if constexpr (N == 6) {
    auto& [a0, a1, a2, a3, a4, a5] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5);
    }
  } else if constexpr (N == 7) {
    auto& [a0, a1, a2, a3, a4, a5, a6] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6);
    }
  } else if constexpr (N == 8) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7);
    }
  } else if constexpr (N == 9) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    }
  } else if constexpr (N == 10) {
    // Ten names exactly: this branch is chosen only when N is 10. Compiling it for a struct with
    // nine or eleven members stops at this line, so the count given as N must be right before the
    // call.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
  } else if constexpr (N == 11) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10)>{};
    } else {
      // f receives eleven arguments in one call, not one call per member; any per-member work is
      // up to f.
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    }
  } else if constexpr (N == 12) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
    }
  } else if constexpr (N == 13) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
    }
  } else if constexpr (N == 14) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13);
    }
  } else if constexpr (N == 15) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14);
    }
  } else if constexpr (N == 16) {
    // Members inherited from one base are bound like the class's own. struct D : B {} with sixteen
    // members in B binds them here, while members split between D and B stop compilation on this
    // line.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
    }
  } else if constexpr (N == 17) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16);
    }
  } else if constexpr (N == 18) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17);
    }
  } else if constexpr (N == 19) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18);
    }
  } else if constexpr (N == 20) {
    // The binding is wrapped over two lines only for width; a19 is still the twentieth member.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
           a19] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19)>{};
    } else {
      // The argument list is wrapped the same way and keeps the same order, a0 first and a19 last.
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19);
    }
  } else if constexpr (N == 21) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20);
    }
  } else if constexpr (N == 22) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21);
    }
  } else if constexpr (N == 23) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22);
    }
  } else if constexpr (N == 24) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23);
    }
  } else if constexpr (N == 25) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24);
    }
  } else if constexpr (N == 26) {
    // Each branch from here on repeats the same three steps with one more name: bind, then either
    // list the types or call f with the bound names.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25);
    }
  } else if constexpr (N == 27) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26);
    }
  } else if constexpr (N == 28) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27);
    }
  } else if constexpr (N == 29) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28);
    }
  } else if constexpr (N == 30) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29);
    }
  } else if constexpr (N == 31) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30);
    }
  } else if constexpr (N == 32) {
    // Names run from a0 to one less than N, so for N of 32 the last name is a31 and there is no
    // a32.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31);
    }
  } else if constexpr (N == 33) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32);
    }
  } else if constexpr (N == 34) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33);
    }
  } else if constexpr (N == 35) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34);
    }
  } else if constexpr (N == 36) {
    // Each branch binds fresh names of its own. Nothing is shared between branches or kept between
    // calls, so VisitMembers holds no state.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34),
                      decltype(a35)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35);
    }
  } else if constexpr (N == 37) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34),
                      decltype(a35), decltype(a36)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35,
               a36);
    }
  } else if constexpr (N == 38) {
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36,
           a37] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34),
                      decltype(a35), decltype(a36), decltype(a37)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35,
               a36, a37);
    }
  } else if constexpr (N == 39) {
    // This binding is wrapped over three lines. What must match T is the count of names, 39.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37,
           a38] = t;
    if constexpr (kTypes) {
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34),
                      decltype(a35), decltype(a36), decltype(a37), decltype(a38)>{};
    } else {
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35,
               a36, a37, a38);
    }
  } else if constexpr (N == 40) {
    // The last branch, for N equal to kMaxAggregateFields. A struct with more members is refused
    // by the static_assert above before any branch is looked at.
    auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
           a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37,
           a38, a39] = t;
    if constexpr (kTypes) {
      // Forty entries, decltype(a0) to decltype(a39), in member order.
      return TypeList<decltype(a0), decltype(a1), decltype(a2), decltype(a3), decltype(a4),
                      decltype(a5), decltype(a6), decltype(a7), decltype(a8), decltype(a9),
                      decltype(a10), decltype(a11), decltype(a12), decltype(a13), decltype(a14),
                      decltype(a15), decltype(a16), decltype(a17), decltype(a18), decltype(a19),
                      decltype(a20), decltype(a21), decltype(a22), decltype(a23), decltype(a24),
                      decltype(a25), decltype(a26), decltype(a27), decltype(a28), decltype(a29),
                      decltype(a30), decltype(a31), decltype(a32), decltype(a33), decltype(a34),
                      decltype(a35), decltype(a36), decltype(a37), decltype(a38), decltype(a39)>{};
    } else {
      // f is handed all forty members at once. As in every branch, its result is returned through
      // decltype(auto) unchanged.
      return f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
               a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35,
               a36, a37, a38, a39);
    }
  }
}

}  // namespace reflect::internal

#endif  // REFLECT_INTERNAL_AGGREGATE_CASES_H_
