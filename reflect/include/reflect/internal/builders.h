// Type builders: the thin template layer that describes one C++ type to the
// reflection layer. Included by reflect.h; not for direct use.
#ifndef REFLECT_INTERNAL_BUILDERS_H_
#define REFLECT_INTERNAL_BUILDERS_H_

#include <boost/describe/bases.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "reflect/internal/aggregate.h"
#include "reflect/internal/names.h"
#include "reflect/internal/std_types.h"

namespace reflect {
namespace internal {

// Depends on T, so the static_assert in Build's last branch fires only when that branch is
// instantiated for a type no earlier branch took; a plain false would fail every build.
template <class T>
struct AlwaysFalse : std::false_type {};

template <class T>
concept IsStringPointer = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// A pointer that the reflection layer treats as the type *T (held directly
// in a handle), rather than as a string, function or raw address.
template <class T>
concept IsPlainPointer =
    std::is_pointer_v<T> && !IsStringPointer<T> && !std::is_function_v<std::remove_pointer_t<T>> &&
    !std::is_void_v<std::remove_pointer_t<T>>;

// Detected through a reflect_type_name overload taking const T*, found by argument-dependent
// lookup. The pointer parameter lets Build call it with a null pointer of the right type, so no T
// is made just to get its name.
template <class T>
concept Described = requires(const T* p) {
  { reflect_type_name(p) } -> std::convertible_to<const char*>;
};

template <class T>
concept Named = requires(const T* p) {
  reflect_is_named(p);
};

// Named types are excluded because Build gives them the shape of their underlying type instead of
// listing described members.
template <class T>
concept DescribedRecord = Described<T> && !Named<T> && std::is_class_v<T>;

// Matches std::vector with any allocator, vector<bool> included, which is why Build tests
// IsBoolVector first.
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsBoolVector : std::false_type {};
template <class A>
struct IsBoolVector<std::vector<bool, A>> : std::true_type {};

// Unique-key maps only. Multimaps have their own builder, since a key there can stand for several
// values.
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsStdArray : std::false_type {};
template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <class T>
struct IsOptionalVector : std::false_type {};
// Inherits IsVector's answer for the held type, so optional<std::vector<int>> gives true and
// optional<int> gives false.
template <class V>
struct IsOptionalVector<std::optional<V>> : IsVector<V> {};

template <class T>
struct IsOptionalMap : std::false_type {};
template <class V>
struct IsOptionalMap<std::optional<V>> : IsMap<V> {};

// Covers unique_ptr with any deleter and shared_ptr. IsVoidSmartPtr picks out void targets, which
// Build tries first because they have no element type to read.
template <class T>
struct IsSmartPtr : std::false_type {};
template <class V, class D>
struct IsSmartPtr<std::unique_ptr<V, D>> : std::true_type {};
template <class V>
struct IsSmartPtr<std::shared_ptr<V>> : std::true_type {};

template <class T>
struct IsVoidSmartPtr : std::false_type {};
template <class V, class D>
struct IsVoidSmartPtr<std::unique_ptr<V, D>> : std::is_void<V> {};
template <class V>
struct IsVoidSmartPtr<std::shared_ptr<V>> : std::is_void<V> {};

template <class T>
struct IsChan : std::false_type {};
template <class V>
struct IsChan<Chan<V>> : std::true_type {};

// Left undefined, so typename FuncSig<T>::Result exists only for std::function and plain function
// pointers; Build relies on that to detect function types.
template <class T>
struct FuncSig;
template <class R, class... A>
struct FuncSig<std::function<R(A...)>> {
  using Result = R;
  // Each parameter type is decayed, so a const std::string& parameter reports the string type and
  // an array parameter reports a pointer. Order follows the signature.
  static std::vector<const Type*> Params() { return {TypeOf<std::decay_t<A>>()...}; }
};
template <class R, class... A>
struct FuncSig<R (*)(A...)> : FuncSig<std::function<R(A...)>> {};

// Non-template helpers, defined in the library.
std::string SliceName(const Type& t);
std::string ArrayName(const Type& t);
std::string PtrName(const Type& t);
std::string MapName(const Type& t);
std::string ChanName(const Type& t);
std::string FuncName(const std::vector<const Type*>& params, const Type* result);
std::string_view BuiltinIntName(std::size_t size, bool is_signed);
Kind IntKind(std::size_t size, bool is_signed);
[[noreturn]] void ThrowNilDereference();

// The class that declares the member a member pointer designates.
template <class M>
struct DeclaringClass {};
// For &T::String where String is declared in a base B, the member pointer's type names B, not T.
// AppendsItsString compares these declaring classes.
template <class C, class M>
struct DeclaringClass<M C::*> {
  using type = C;
};

// Whether T's String has an appending form: a const AppendString(out)
// declared in the same class as String (a class that declares its own
// String and inherits AppendString gets none).
template <class T>
concept AppendsItsString = requires(const T& v, std::string& out) {
  // Also fails when String or AppendString is overloaded or a template, since its address then has
  // no single type; such a type gets no appending form.
  v.AppendString(out);
  typename DeclaringClass<decltype(&T::String)>::type;
  typename DeclaringClass<decltype(&T::AppendString)>::type;
}
&&std::is_same_v<typename DeclaringClass<decltype(&T::String)>::type,
                 typename DeclaringClass<decltype(&T::AppendString)>::type>;

// Fills the error and string hooks from T's methods, inherited ones included, and returns the
// updated copy so it can build on hooks set before. When Error or String works on a const object
// only the const form is recorded; the mutable form is used only when the const one is absent.
template <class T>
constexpr TypeOps WithMethods(TypeOps ops) {
  if constexpr (requires(const T& v) {
                  { v.Error() } -> std::convertible_to<std::string>;
                }) {
    ops.error_value = [](const void* p) -> std::string {
      return static_cast<const T*>(p)->Error();
    };
  } else if constexpr (requires(T & v) {
                         { v.Error() } -> std::convertible_to<std::string>;
                       }) {
    ops.error_ref = [](void* p) -> std::string { return static_cast<T*>(p)->Error(); };
  }
  if constexpr (requires(const T& v) {
                  { v.String() } -> std::convertible_to<std::string>;
                }) {
    ops.string_value = [](const void* p) -> std::string {
      return static_cast<const T*>(p)->String();
    };
    // Reached only when String works on a const object; a type whose String needs a mutable object
    // never gets string_append.
    if constexpr (AppendsItsString<T>) {
      ops.string_append = [](const void* p, std::string& out) {
        static_cast<const T*>(p)->AppendString(out);
      };
    }
  } else if constexpr (requires(T & v) {
                         { v.String() } -> std::convertible_to<std::string>;
                       }) {
    ops.string_ref = [](void* p) -> std::string { return static_cast<T*>(p)->String(); };
  }
  return ops;
}

// Whether T's operator== can be instantiated: std::equality_comparable
// answers for the containers and pairs of the standard library by their
// declarations alone, whatever their elements are.
template <class T>
consteval bool ElementsComparable();

// Defaults to true. Only the specialization after ElementsComparable, for templates over type
// parameters, looks at the arguments.
template <class T>
struct AllElementsComparable : std::true_type {};

// std::equality_comparable alone accepts a std::vector of a type without ==, and instantiating the
// vector's == then fails. This adds the recursive check of what the container holds.
template <class T>
concept DeepEqualityComparable = std::equality_comparable<T> && ElementsComparable<T>();

template <class T>
consteval bool ElementsComparable() {
  // Pairs check both halves, optionals their held type and ranges their value_type, each with the
  // full recursive test. A range whose value_type is itself is accepted as is, because recursing
  // on it would never end.
  if constexpr (PairLike<T>) {
    return DeepEqualityComparable<typename T::first_type> &&
           DeepEqualityComparable<typename T::second_type>;
  } else if constexpr (IsOptional<T>::value) {
    return DeepEqualityComparable<typename T::value_type>;
  } else if constexpr (Iterable<T>) {
    if constexpr (std::is_same_v<typename T::value_type, T>) {
      return true;
    } else {
      return DeepEqualityComparable<typename T::value_type>;
    }
  } else if constexpr (TupleLike<T>) {
    return AllElementsComparable<T>::value;
  } else {
    return true;
  }
}

// A std::tuple<int, X> is comparable only if both int and X are.
template <template <class...> class V, class... A>
struct AllElementsComparable<V<A...>> : std::bool_constant<(DeepEqualityComparable<A> && ...)> {};

// Leaves ops.equal null for types without a usable ==, such as a struct without operator== or a
// vector of such structs.
template <class T>
constexpr void WithEquality(TypeOps& ops) {
  if constexpr (DeepEqualityComparable<T>) {
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    };
  }
}

// The member pointer is a template argument, so each member gets its own function whose address
// fits a plain function pointer with no captured state.
template <class T, auto M>
void* MemberAt(void* p) {
  return &(static_cast<T*>(p)->*M);
}

// static_cast applies the base's offset within T, which is not zero for a second base under
// multiple inheritance, so the result is the base subobject's address rather than p.
template <class T, class B>
void* BaseAt(void* p) {
  return static_cast<B*>(static_cast<T*>(p));
}

// Lists direct bases first, each as a field named after its base type and marked by the last flag,
// then the described members in description order. Private and protected entries are included,
// with the public flag false.
template <class T>
void RecordFields(std::vector<Field>& out) {
  namespace bd = boost::describe;
  using Bases = bd::describe_bases<T, bd::mod_any_access>;
  boost::mp11::mp_for_each<Bases>([&](auto d) {
    using D = decltype(d);
    using B = typename D::type;
    const Type* bt = TypeOf<B>();
    out.push_back(Field{bt->Name(), bt, &BaseAt<T, B>, (D::modifiers & bd::mod_public) != 0, true});
  });
  using Members = bd::describe_members<T, bd::mod_any_access>;
  boost::mp11::mp_for_each<Members>([&](auto d) {
    using D = decltype(d);
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
    out.push_back(Field{D::name, TypeOf<M>(), &MemberAt<T, D::pointer>,
                        (D::modifiers & bd::mod_public) != 0, false});
  });
}

template <class T>
Type BuildInteger(std::string_view name) {
  constexpr bool kSigned = std::is_signed_v<T>;
  // The kind comes from size and sign alone, so two integer types of the same size and sign share
  // a kind and differ only by the name passed in.
  return Type(IntKind(sizeof(T), kSigned), sizeof(T), name, {}, {});
}

// Lets one map builder serve a map and an optional map. Get returns the map, or null for an
// optional without a value, and the map hooks treat null as a nil map.
template <class M>
struct MapOf {
  using Map = M;
  static M* Get(void* p) { return static_cast<M*>(p); }
  static const M* Get(const void* p) { return static_cast<const M*>(p); }
};
template <class M>
struct MapOf<std::optional<M>> {
  using Map = M;
  static M* Get(void* p) {
    auto& o = *static_cast<std::optional<M>*>(p);
    return o ? &*o : nullptr;
  }
  static const M* Get(const void* p) {
    auto& o = *static_cast<const std::optional<M>*>(p);
    return o ? &*o : nullptr;
  }
};

template <class T>
Type BuildMap() {
  using A = MapOf<T>;
  using M = typename A::Map;
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  TypeOps ops;
  TypeLinks links;
  ops.len = [](const void* p) -> std::size_t {
    const M* m = A::Get(p);
    return m ? m->size() : 0;
  };
  // Always false for a plain map, whose Get never returns null; only an optional without a value
  // is nil.
  ops.is_nil = [](const void* p) { return A::Get(p) == nullptr; };
  // Key pointers come in iteration order: sorted for std::map, unspecified for unordered_map. Keys
  // are const inside the map, and the const_cast only fits the untyped list, so the keys are for
  // reading.
  ops.map_keys = [](void* p, std::vector<void*>& out) {
    M* m = A::Get(p);
    if (m == nullptr) return;
    out.reserve(m->size());
    for (auto& kv : *m)
      out.push_back(const_cast<K*>(&kv.first));
  };
  ops.map_lookup = [](void* p, const void* key) -> void* {
    M* m = A::Get(p);
    if (m == nullptr) return nullptr;
    const K& k = *static_cast<const K*>(key);
    auto it = m->find(k);
    if (it == m->end()) return nullptr;
    // An ordered map finds NaN by equivalence; a lookup needs an equal key.
    if constexpr (DeepEqualityComparable<K>) {
      // Example: a std::map<double, V> holds only 1.0. A NaN key is neither less nor greater than
      // 1.0, so find may return that entry, but 1.0 == NaN is false, so the lookup yields null.
      if (!(it->first == k)) return nullptr;
    }
    return &it->second;
  };
  // Links hold the function TypeOf<K> rather than its result, so the key and value types are built
  // only when asked for.
  links.key = &TypeOf<K>;
  links.elem = &TypeOf<V>;
  links.name = &MapName;
  return Type(Kind::Map, sizeof(T), "", ops, links);
}

// A channel is described by its id(). A null id is nil, two channels are equal when they share an
// id, and the id's bits are its address.
template <class T>
Type BuildChan() {
  TypeOps ops;
  TypeLinks links;
  ops.len = [](const void* p) { return static_cast<const T*>(p)->len(); };
  ops.cap = [](const void* p) { return static_cast<const T*>(p)->cap(); };
  ops.is_nil = [](const void* p) { return static_cast<const T*>(p)->id() == nullptr; };
  ops.address = [](const void* p) {
    return reinterpret_cast<std::uintptr_t>(static_cast<const T*>(p)->id());
  };
  ops.equal = [](const void* a, const void* b) {
    return static_cast<const T*>(a)->id() == static_cast<const T*>(b)->id();
  };
  links.elem = &TypeOf<typename T::value_type>;
  links.name = &ChanName;
  return Type(Kind::Chan, sizeof(T), "", ops, links);
}

template <class T>
std::string FuncTypeName(const Type&) {
  using R = typename FuncSig<T>::Result;
  const Type* result = nullptr;
  // A void result stays null, which FuncName receives as the function having no result.
  if constexpr (!std::is_void_v<R>) result = TypeOf<std::decay_t<R>>();
  return FuncName(FuncSig<T>::Params(), result);
}

template <class T>
Type BuildFunc() {
  TypeOps ops;
  TypeLinks links;
  if constexpr (std::is_pointer_v<T>) {
    ops.address = [](const void* p) {
      return reinterpret_cast<std::uintptr_t>(*static_cast<const T*>(p));
    };
    ops.is_nil = [](const void* p) { return *static_cast<const T*>(p) == nullptr; };
  } else {
    // A std::function holds no code address of its own; its storage
    // stands for it.
    ops.address = [](const void* p) {
      // Example: an empty std::function reports 0, and a non-empty one the address of the
      // std::function object. Two copies of the same callable therefore report different
      // addresses.
      return static_cast<bool>(*static_cast<const T*>(p)) ? reinterpret_cast<std::uintptr_t>(p)
                                                          : std::uintptr_t{0};
    };
    ops.is_nil = [](const void* p) { return !static_cast<bool>(*static_cast<const T*>(p)); };
  }
  links.name = &FuncTypeName<T>;
  return Type(Kind::Func, sizeof(T), "", ops, links);
}

// ---- standard library types -------------------------------------------------------

// Collects the storage of every element of a container, in its order.
template <class C>
void ElementsOf(void* p, std::vector<void*>& out) {
  // addressof bypasses any overloaded operator&. The cast through const void* lets this also serve
  // containers whose elements are const, such as a set's.
  for (auto& e : *static_cast<C*>(p))
    out.push_back(const_cast<void*>(static_cast<const void*>(std::addressof(e))));
}

template <class C>
std::size_t LengthOf(const void* p) {
  const C& c = *static_cast<const C*>(p);
  // std::forward_list has no size(), so its length is counted by walking it, in linear time.
  if constexpr (requires { c.size(); }) {
    return c.size();
  } else {
    return static_cast<std::size_t>(std::distance(c.begin(), c.end()));
  }
}

// Sets, lists, forward lists and deques: sequences without capacity whose
// elements are reached one after the other.
template <class T>
Type BuildNodeSequence(std::string (*name)(const Type&)) {
  TypeOps ops;
  TypeLinks links;
  ops.len = &LengthOf<T>;
  ops.cap = [](const void*) -> std::size_t { return 0; };
  ops.is_nil = [](const void*) { return false; };
  ops.elements = &ElementsOf<T>;
  // Only containers with operator[], such as std::deque, get index; the others are read through
  // elements.
  if constexpr (requires(T & c) { c[std::size_t{0}]; }) {
    ops.index = [](void* p, std::size_t i) -> void* {
      return std::addressof((*static_cast<T*>(p))[i]);
    };
  }
  // A container that declares a hasher, as the unordered sets do, is marked unordered.
  ops.unordered = requires { typename T::hasher; };
  WithEquality<T>(ops);
  links.elem = &TypeOf<std::remove_cv_t<typename T::value_type>>;
  links.name = name;
  return Type(Kind::Slice, sizeof(T), "", ops, links);
}

template <class T>
Type BuildMultiMap() {
  using K = typename T::key_type;
  using V = typename T::mapped_type;
  TypeOps ops;
  TypeLinks links;
  ops.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
  ops.is_nil = [](const void*) { return false; };
  // Every entry contributes its key, so a key held twice appears twice.
  ops.map_keys = [](void* p, std::vector<void*>& out) {
    T& m = *static_cast<T*>(p);
    out.reserve(m.size());
    for (auto& kv : m)
      out.push_back(const_cast<K*>(&kv.first));
  };
  // Each key of the map's own finds its own value; another key finds the
  // first entry with an equal key.
  ops.map_lookup = [](void* p, const void* key) -> void* {
    T& m = *static_cast<T*>(p);
    const K& k = *static_cast<const K*>(key);
    auto [first, last] = m.equal_range(k);
    // Example: for entries 1:a and 1:b, the pointer map_keys gave for the second key matches by
    // address at the second entry and yields b. An outside key equal to 1 matches no address and
    // falls through to the first entry, a.
    for (auto it = first; it != last; ++it) {
      if (&it->first != &k) continue;
      if constexpr (DeepEqualityComparable<K>) {
        // A matching address is still refused when the key is not equal to itself, as with NaN.
        if (!(it->first == k)) return nullptr;
      }
      return &it->second;
    }
    if (first == last) return nullptr;
    if constexpr (DeepEqualityComparable<K>) {
      if (!(first->first == k)) return nullptr;
    }
    return &first->second;
  };
  links.key = &TypeOf<K>;
  links.elem = &TypeOf<V>;
  links.name = [](const Type& t) { return "multi" + MapName(t); };
  return Type(Kind::Map, sizeof(T), "", ops, links);
}

template <class T>
Type BuildSpan() {
  using E = std::remove_cv_t<typename T::element_type>;
  TypeOps ops;
  TypeLinks links;
  ops.index = [](void* p, std::size_t i) -> void* {
    // data() points to const for a span of const elements; the const_cast only lets it fit the
    // untyped element pointer.
    return const_cast<E*>(static_cast<T*>(p)->data() + i);
  };
  links.elem = &TypeOf<E>;
  // static_cast<std::size_t>(-1) is the value of std::dynamic_extent. A span of fixed extent is
  // reported as an array of that length, a dynamic one as a slice.
  if constexpr (T::extent != static_cast<std::size_t>(-1)) {
    ops.len = [](const void*) { return T::extent; };
    ops.cap = [](const void*) { return T::extent; };
    links.name = &ArrayName;
    return Type(Kind::Array, sizeof(T), "", ops, links, T::extent);
  } else {
    ops.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.cap = [](const void*) -> std::size_t { return 0; };
    // Only a dynamic span can be nil, when its data() is null, as in a default-constructed one.
    ops.is_nil = [](const void* p) { return static_cast<const T*>(p)->data() == nullptr; };
    links.name = &SliceName;
    return Type(Kind::Slice, sizeof(T), "", ops, links);
  }
}

// A bitset: a sequence of its bools without capacity, printed as its bits.
template <class T>
Type BuildBitset() {
  // The length is a constant of the type, taken from a default-constructed bitset at compile time,
  // so the hooks need no object.
  constexpr std::size_t kLen = T().size();
  TypeOps ops;
  TypeLinks links;
  ops.len = [](const void*) { return kLen; };
  ops.cap = [](const void*) -> std::size_t { return 0; };
  ops.is_nil = [](const void*) { return false; };
  // Bit i is read as one of two constant bools.
  ops.index = [](void* p, std::size_t i) -> void* {
    // The pointer lands in shared storage outside the bitset: a reader sees bit i, but nothing
    // written there reaches the bitset.
    return const_cast<bool*>(&kBits[static_cast<const T*>(p)->test(i) ? 1 : 0]);
  };
  // to_string writes the highest bit first, so a bitset<4> holding 3 prints 0011, while index 0
  // reads the lowest bit, true.
  ops.string_value = [](const void* p) { return static_cast<const T*>(p)->to_string(); };
  WithEquality<T>(ops);
  links.elem = &TypeOf<bool>;
  links.name = [](const Type&) { return "bitset[" + std::to_string(kLen) + "]"; };
  return Type(Kind::Slice, sizeof(T), "", ops, links);
}

// The storage of a member or element, const or not (a map's entries are
// pairs whose first member is const); a reference gives what it refers to.
template <class M>
void* StorageOf(M& m) {
  // Casting through const void* lets one function take both const and mutable members, such as the
  // const key of a map entry.
  return const_cast<void*>(static_cast<const void*>(std::addressof(m)));
}

template <class T>
void PairFields(std::vector<Field>& out) {
  using A = typename T::first_type;
  using B = typename T::second_type;
  // The field types drop const and reference, so the entry of a std::map<int, V> is reported as a
  // pair of int and V. Both fields are public and neither is a base.
  out.push_back(Field{"first", TypeOf<std::remove_cvref_t<A>>(),
                      [](void* p) { return StorageOf(static_cast<T*>(p)->first); }, true, false});
  out.push_back(Field{"second", TypeOf<std::remove_cvref_t<B>>(),
                      [](void* p) { return StorageOf(static_cast<T*>(p)->second); }, true, false});
}

template <class T, std::size_t I>
void* TupleElementAt(void* p) {
  using std::get;
  // With std::get brought into scope, argument-dependent lookup still finds the get of tuple-like
  // types that declare their own.
  return StorageOf(get<I>(*static_cast<T*>(p)));
}

template <class T, std::size_t... I>
void TupleFields(std::vector<Field>& out, std::index_sequence<I...> /*unused*/) {
  using std::get;
  (out.push_back(Field{PositionName(I),
                       TypeOf<std::remove_cvref_t<decltype(get<I>(std::declval<T&>()))>>(),
                       &TupleElementAt<T, I>, true, false}),
   ...);
}

// "pair[A,B]", "tuple[A,B,C]": the record's name over its field types.
template <class T>
std::string RecordGenericName(const Type& t) {
  // Reads the field list built for t, so the name always matches the field types.
  std::vector<const Type*> args;
  for (const Field& f : t.Fields())
    args.push_back(f.type);
  return GenericName(PairLike<T> ? "pair" : "tuple", args);
}

template <class T>
Type BuildPairOrTuple() {
  TypeOps ops;
  TypeLinks links;
  WithEquality<T>(ops);
  if constexpr (PairLike<T>) {
    links.fields = &PairFields<T>;
  } else {
    // kSize is a constant expression, so the capture-free lambda below can use it and still
    // convert to a plain function pointer.
    constexpr std::size_t kSize = std::tuple_size<T>::value;
    static_assert(kSize <= kMaxTupleSize, "tuples of more than 64 elements are not reflected");
    links.fields = [](std::vector<Field>& out) {
      TupleFields<T>(out, std::make_index_sequence<kSize>{});
    };
  }
  links.name = &RecordGenericName<T>;
  return Type(Kind::Struct, sizeof(T), "", ops, links);
}

// std::monostate: an alternative that holds nothing.
template <class T>
concept Monostate = CompilerTypeName<T>()
== "std::monostate";

template <class T>
std::string VariantName(const Type&) {
  std::vector<const Type*> args;
  // ForEach passes, for each alternative, a pointer whose type names it; stripping the pointer
  // gives the alternative's type.
  TemplateArgs<T>::ForEach(
      [&](auto* a) { args.push_back(TypeOf<std::remove_pointer_t<decltype(a)>>()); });
  return GenericName("variant", args);
}

template <class T>
Type BuildVariant() {
  TypeOps ops;
  TypeLinks links;
  // The held alternative; nothing for std::monostate or a variant left
  // without a value.
  ops.held = [](const void* p) -> AnyRef {
    const T& v = *static_cast<const T*>(p);
    if (v.valueless_by_exception()) return {};
    return visit(
        [](const auto& a) -> AnyRef {
          if constexpr (Monostate<std::remove_cvref_t<decltype(a)>>) {
            return {};
          } else {
            return Ref(a);
          }
        },
        v);
  };
  // True exactly when held gives nothing: a valueless variant or one holding std::monostate.
  ops.is_nil = [](const void* p) {
    const T& v = *static_cast<const T*>(p);
    return v.valueless_by_exception() ||
           visit([](const auto& a) { return Monostate<std::remove_cvref_t<decltype(a)>>; }, v);
  };
  links.name = &VariantName<T>;
  return Type(Kind::Interface, sizeof(T), "", ops, links);
}

// A copy of the scalar type `base` whose values are held in a handle's data
// word: the type of a value loaded from an atomic.
const Type* LoadedType(const Type* base);

template <class T>
Type BuildAtomic() {
  using V = typename T::value_type;
  // Only scalars that fit a pointer-sized word are accepted, because the loaded value is carried
  // in such a word below.
  static_assert(std::is_scalar_v<V> && sizeof(V) <= sizeof(void*),
                "std::atomic is reflected for scalars and pointers");
  TypeOps ops;
  TypeLinks links;
  ops.held = [](const void* p) -> AnyRef {
    // One load per call, so each read is a snapshot; later stores to the atomic do not change a
    // value already read.
    const V v = static_cast<const T*>(p)->load();
    // A pointer value, other than text, function or void, is returned as the pointee's address
    // typed as the pointer type itself.
    if constexpr (IsPlainPointer<V>) {
      return {TypeOf<V>(), const_cast<void*>(static_cast<const void*>(v))};
    } else {
      // Other scalars are copied bytewise into a zeroed word. An atomic<int> holding 7 gives a
      // word whose first sizeof(int) bytes hold 7 and whose remaining bytes stay zero.
      void* word = nullptr;
      std::memcpy(&word, &v, sizeof v);
      return {LoadedType(TypeOf<V>()), word};
    }
  };
  ops.is_nil = [](const void*) { return false; };
  links.name = [](const Type&) { return "atomic[" + TypeOf<V>()->String() + "]"; };
  return Type(Kind::Interface, sizeof(T), "", ops, links);
}

template <class T>
Type BuildDuration() {
  using R = typename T::rep;
  static_assert(std::is_arithmetic_v<R>, "durations are reflected over arithmetic counts");
  const Type* rep = TypeOf<R>();
  // Starts from the count type's hooks, so a duration reads and compares like its count and only
  // its text differs.
  TypeOps ops = rep->ops();
  ops.string_value = [](const void* p) {
    return DurationText(
        ToNanoseconds(static_cast<const T*>(p)->count(), T::period::num, T::period::den));
  };
  // The name is built with the type, and kept as long.
  static const std::string name = DurationName(rep->String(), T::period::num, T::period::den);
  return Type(rep->kind(), sizeof(T), name, ops, {});
}

template <class T>
Type BuildSysTime() {
  using D = typename T::duration;
  using R = typename D::rep;
  static_assert(std::is_arithmetic_v<R>, "time points are reflected over arithmetic counts");
  const Type* rep = TypeOf<R>();
  TypeOps ops = rep->ops();
  ops.string_value = [](const void* p) {
    const std::int64_t ns = ToNanoseconds(static_cast<const T*>(p)->time_since_epoch().count(),
                                          D::period::num, D::period::den);
    // Splits the time into whole seconds and a nanosecond part that is never negative. For
    // example, -1'500'000'000 ns first gives sec -1 and nsec -500'000'000, which is corrected to
    // sec -2 and nsec 500'000'000.
    std::int64_t sec = ns / 1'000'000'000;
    std::int64_t nsec = ns % 1'000'000'000;
    if (nsec < 0) {
      nsec += 1'000'000'000;
      --sec;
    }
    return TimeText(sec, nsec);
  };
  return Type(rep->kind(), sizeof(T), "chrono.sys_time", ops, {});
}

template <class T>
Type BuildPath() {
  TypeOps ops;
  // The text is the path's native() form, and equality compares that text exactly rather than
  // element by element.
  ops.str = [](const void* p) -> std::string_view { return static_cast<const T*>(p)->native(); };
  ops.equal = [](const void* a, const void* b) {
    return static_cast<const T*>(a)->native() == static_cast<const T*>(b)->native();
  };
  return Type(Kind::String, sizeof(T), "filesystem.path", ops, {});
}

// ---- adapters, references, exceptions, streams ------------------------------------------

// A queue, stack or priority queue: the elements of its container, in the
// container's order (a stack's bottom first, a priority queue's heap order).
template <class T>
Type BuildAdapter() {
  using C = typename T::container_type;
  TypeOps ops;
  TypeLinks links;
  // AdapterAccess<T>::Of returns the container the adapter wraps, as a C reference, and that
  // container answers for length and elements.
  ops.len = [](const void* p) { return AdapterAccess<T>::Of(*static_cast<const T*>(p)).size(); };
  ops.cap = [](const void*) -> std::size_t { return 0; };
  ops.is_nil = [](const void*) { return false; };
  ops.elements = [](void* p, std::vector<void*>& out) {
    auto& c = const_cast<C&>(AdapterAccess<T>::Of(*static_cast<const T*>(p)));
    out.reserve(c.size());
    for (auto& e : c)
      out.push_back(std::addressof(e));
  };
  WithEquality<T>(ops);
  links.elem = &TypeOf<std::remove_cv_t<typename T::value_type>>;
  // priority_queue is tested first because it also has top(), which alone would make it a stack.
  if constexpr (requires { typename T::value_compare; }) {
    links.name = [](const Type& t) { return "priority_queue[" + t.Elem()->String() + "]"; };
  } else if constexpr (requires(T & a) { a.top(); }) {
    links.name = [](const Type& t) { return "stack[" + t.Elem()->String() + "]"; };
  } else {
    links.name = [](const Type& t) { return "queue[" + t.Elem()->String() + "]"; };
  }
  return Type(Kind::Slice, sizeof(T), "", ops, links);
}

template <class T>
Type BuildVectorBool() {
  TypeOps ops;
  TypeLinks links;
  ops.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
  ops.cap = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
  ops.is_nil = [](const void*) { return false; };
  // Bit i is read as one of two constant bools.
  ops.index = [](void* p, std::size_t i) -> void* {
    // vector<bool> packs its bits, so there is no bool object to point at. Bit i is read and the
    // pointer goes to shared storage.
    return const_cast<bool*>(&kBits[(*static_cast<const T*>(p))[i] ? 1 : 0]);
  };
  ops.equal = [](const void* a, const void* b) {
    return *static_cast<const T*>(a) == *static_cast<const T*>(b);
  };
  links.elem = &TypeOf<bool>;
  links.name = &SliceName;
  return Type(Kind::Slice, sizeof(T), "", ops, links);
}

// A std::reference_wrapper: a pointer to the value it refers to, never nil.
template <class T>
Type BuildReferenceWrapper() {
  using V = std::remove_cv_t<typename T::type>;
  TypeOps ops;
  TypeLinks links;
  // Points at the referred-to object, not at the wrapper; const is dropped only to fit the untyped
  // result.
  ops.deref = [](const void* p) -> void* {
    return const_cast<V*>(std::addressof(static_cast<const T*>(p)->get()));
  };
  ops.is_nil = [](const void*) { return false; };
  links.elem = &TypeOf<V>;
  links.name = &PtrName;
  return Type(Kind::Ptr, sizeof(T), "", ops, links);
}

// A class derived from std::exception that declares nothing else: a record
// without fields whose error text is what().
template <class T>
Type BuildException() {
  // An Error method wins; what() is used only when WithMethods found none.
  TypeOps ops = WithMethods<T>({});
  if (ops.error_value == nullptr && ops.error_ref == nullptr) {
    ops.error_value = [](const void* p) -> std::string {
      return static_cast<const std::exception*>(static_cast<const T*>(p))->what();
    };
  }
  return Type(Kind::Struct, sizeof(T), TypeNameOf<T>::value, ops, {});
}

// A class with nothing to read but operator<<: a record without fields
// whose string text is what the operator writes.
template <class T>
Type BuildStreamed() {
  TypeOps ops = WithMethods<T>({});
  // operator<< is used only when neither a const-callable String nor a const-callable Error was
  // found. A String that needs a mutable object, kept in string_ref, does not prevent it.
  if (ops.string_value == nullptr && ops.error_value == nullptr) {
    ops.string_value = [](const void* p) {
      return StreamText([](std::ostream& os, const void* v) { os << *static_cast<const T*>(v); },
                        p);
    };
  }
  WithEquality<T>(ops);
  return Type(Kind::Struct, sizeof(T), TypeNameOf<T>::value, ops, {});
}

// The value a std::any holds when it is of type U.
template <class U, class T>
bool HeldAs(const T& a, AnyRef& out) {
  // Exact type match through typeid, so a std::any holding signed char, or a class derived from a
  // listed type, is not matched here.
  if (a.type() != typeid(U)) return false;
  out = Ref(*any_cast<U>(&a));
  return true;
}

// A std::any: a slot holding its value when the value is of a scalar or
// text type, else a value named by its type that shows nothing.
template <class T>
Type BuildStdAny() {
  TypeOps ops;
  ops.held = [](const void* p) -> AnyRef {
    const T& a = *static_cast<const T*>(p);
    if (!a.has_value()) return {};
    AnyRef out;
    // The listed types are tried in turn and the first match wins; since each test is exact, at
    // most one can match.
    if (HeldAs<int>(a, out) || HeldAs<std::string>(a, out) || HeldAs<const char*>(a, out) ||
        HeldAs<double>(a, out) || HeldAs<bool>(a, out) || HeldAs<long>(a, out) ||
        HeldAs<unsigned>(a, out) || HeldAs<unsigned long>(a, out) || HeldAs<long long>(a, out) ||
        HeldAs<unsigned long long>(a, out) || HeldAs<float>(a, out) || HeldAs<char>(a, out) ||
        HeldAs<short>(a, out) || HeldAs<std::string_view>(a, out)) {
      return out;
    }
    // An unlisted type gives an opaque type made from the held type_info and no data, so nothing
    // of the value can be read.
    return {OpaqueType(a.type()), nullptr};
  };
  ops.is_nil = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
  return Type(Kind::Interface, sizeof(T), "any", ops, {});
}

// std::type_info and std::type_index: the readable name of the type.
template <class T>
Type BuildTypeInfo(std::string_view name) {
  TypeOps ops;
  ops.str = [](const void* p) { return DemangledName(static_cast<const T*>(p)->name()); };
  return Type(Kind::String, sizeof(T), name, ops, {});
}

// ---- enums -------------------------------------------------------------------------------------

// The name of the enumerator with value v of a described enum, or the
// number.
template <class E>
std::string EnumeratorText(const void* p) {
  const E v = *static_cast<const E*>(p);
  const char* name = nullptr;
  // When several enumerators share v, the first one described wins: for enum { A = 1, B = 1 } the
  // value 1 prints A.
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
    if (name == nullptr && d.value == v) name = d.name;
  });
  if (name != nullptr) return name;
  // Values with no enumerator print as numbers widened by the underlying type's sign, so an
  // int-based enum holding -1 prints -1 rather than a large unsigned value.
  return std::to_string(static_cast<std::conditional_t<std::is_signed_v<std::underlying_type_t<E>>,
                                                       long long, unsigned long long>>(v));
}

template <class E>
Type BuildEnum() {
  const Type* base = TypeOf<std::underlying_type_t<E>>();
  // Reuses the underlying integer's hooks, so the enum reads and compares as its integer; only its
  // text may come from enumerator names.
  TypeOps ops = base->ops();
  if constexpr (boost::describe::has_describe_enumerators<E>::value) {
    ops.string_value = &EnumeratorText<E>;
  }
  if constexpr (Described<E>) {
    return Type(base->kind(), sizeof(E), reflect_type_name(static_cast<const E*>(nullptr)), ops,
                {});
  } else if constexpr (std::is_same_v<E, std::byte>) {
    // std::byte is an enum over unsigned char, reported under the name of an 8-bit unsigned
    // integer.
    return Type(base->kind(), sizeof(E), "uint8", ops, {});
  } else {
    return Type(base->kind(), sizeof(E), TypeNameOf<E>::value, ops, {});
  }
}

// ---- plain structs ---------------------------------------------------------------------------

template <class T, std::size_t... I>
void AggregateFields(std::vector<Field>& out, std::index_sequence<I...> /*unused*/) {
  using A = AggregateOf<T>;
  (out.push_back(Field{A::kNames[I], TypeOf<typename A::template Member<I>>(), &A::template At<I>,
                       true, false}),
   ...);
}

template <class T>
Type BuildAggregate() {
  TypeOps ops = WithMethods<T>({});
  WithEquality<T>(ops);
  TypeLinks links;
  // Fields are listed only when ReportAggregateFault<T>() holds. Otherwise the struct has no
  // fields but keeps its method and equality hooks.
  if constexpr (ReportAggregateFault<T>()) {
    links.fields = [](std::vector<Field>& out) {
      AggregateFields<T>(out, std::make_index_sequence<AggregateOf<T>::kCount>{});
    };
  }
  return Type(Kind::Struct, sizeof(T), TypeNameOf<T>::value, ops, links);
}

// The type a REFLECT_NAMED class shares its shape with.
template <class T>
struct UnderlyingOf {
  using type = void;
};
// The nested reflect_underlying typedef is taken first. The free reflect_underlying_of, found by
// argument-dependent lookup and returning a pointer, is used only when the typedef is absent,
// which keeps the two specializations from overlapping.
template <class T>
requires requires {
  typename T::reflect_underlying;
}
struct UnderlyingOf<T> {
  using type = typename T::reflect_underlying;
};
template <class T>
requires(
    !requires { typename T::reflect_underlying; } &&
    requires(const T* p) { reflect_underlying_of(p); }) struct UnderlyingOf<T> {
  using type =
      std::remove_pointer_t<decltype(reflect_underlying_of(static_cast<const T*>(nullptr)))>;
};

// Branch order decides each type's shape. bool comes before the integers it belongs to, named
// enums before other enums, vector<bool> before vector, optional vectors and maps before optional,
// void smart pointers before other smart pointers, and exceptions before aggregates.
template <class T>
Type Build() {
  using std::is_same_v;
  TypeOps ops;
  TypeLinks links;
  if constexpr (is_same_v<T, bool>) {
    WithEquality<T>(ops);
    return Type(Kind::Bool, sizeof(T), "bool", ops, links);
  } else if constexpr (is_same_v<T, char>) {
    // A plain char is reported as a signed or unsigned 8-bit integer according to the platform's
    // char.
    return Type(std::is_signed_v<char> ? Kind::Int8 : Kind::Uint8, 1, "char", {}, {});
  } else if constexpr (is_same_v<T, int>) {
    return Type(Kind::Int, sizeof(int), "int", {}, {});
  } else if constexpr (is_same_v<T, unsigned>) {
    return Type(Kind::Uint, sizeof(unsigned), "uint", {}, {});
  } else if constexpr (std::is_integral_v<T>) {
    // Other integers are named from size and sign, so long and long long of the same size get the
    // same name.
    return BuildInteger<T>(BuiltinIntName(sizeof(T), std::is_signed_v<T>));
  } else if constexpr (is_same_v<T, float>) {
    return Type(Kind::Float32, 4, "float32", {}, {});
  } else if constexpr (is_same_v<T, double>) {
    return Type(Kind::Float64, 8, "float64", {}, {});
  } else if constexpr (is_same_v<T, long double>) {
    // Read whole, printed at the precision of a float64.
    return Type(Kind::Float64, sizeof(T), "longdouble", {}, {});
  } else if constexpr (is_same_v<T, std::complex<float>>) {
    return Type(Kind::Complex64, sizeof(T), "complex64", {}, {});
  } else if constexpr (is_same_v<T, std::complex<double>>) {
    return Type(Kind::Complex128, sizeof(T), "complex128", {}, {});
  } else if constexpr (is_same_v<T, std::string> || is_same_v<T, std::string_view>) {
    ops.str = [](const void* p) -> std::string_view { return *static_cast<const T*>(p); };
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    };
    return Type(Kind::String, sizeof(T), "string", ops, links);
  } else if constexpr (is_same_v<T, std::u8string> || is_same_v<T, std::u8string_view>) {
    // UTF-8 text in units of their own type: the same bytes.
    ops.str = [](const void* p) -> std::string_view {
      const auto& s = *static_cast<const T*>(p);
      // char8_t units hold the same bytes as char, so the reinterpret_cast only retypes the view.
      return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
    };
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    };
    return Type(Kind::String, sizeof(T), "string", ops, links);
  } else if constexpr (IsStringPointer<T>) {
    ops.str = [](const void* p) -> std::string_view {
      const char* s = *static_cast<const char* const*>(p);
      // A null pointer is the empty text (with storage, for the writers);
      // is_nil tells it from an empty string.
      return std::string_view(s == nullptr ? "" : s);
    };
    ops.is_nil = [](const void* p) { return *static_cast<const char* const*>(p) == nullptr; };
    return Type(Kind::String, sizeof(T), "string", ops, links);
  } else if constexpr (Named<T> && std::is_enum_v<T>) {
    return BuildEnum<T>();
  } else if constexpr (Named<T>) {
    // A declared type with the shape of the type it derives from.
    using B = typename UnderlyingOf<T>::type;
    static_assert(!std::is_void_v<B>,
                  "a class declared with REFLECT_NAMED names the type it derives from: "
                  "REFLECT_NAMED(qual, Type, Base)");
    // The std::is_void_v<B> clause keeps this assert silent when the one above has already failed,
    // so only one message shows.
    static_assert(std::is_void_v<B> || (std::is_base_of_v<B, T> && sizeof(B) == sizeof(T)),
                  "a named type derives from its underlying type and adds no data");
    const Type* base = TypeOf<B>();
    TypeOps named_ops = base->ops();
    // Text and error hooks from the base are dropped and rebuilt from T's methods, inherited ones
    // included. A named type over a std::chrono duration therefore loses the duration text, which
    // came from its builder rather than from a method.
    named_ops.error_value = nullptr;
    named_ops.error_ref = nullptr;
    named_ops.string_value = nullptr;
    named_ops.string_ref = nullptr;
    named_ops.string_append = nullptr;
    named_ops = WithMethods<T>(named_ops);
    links.underlying = &TypeOf<B>;
    // Length and the direct flag come from the base, so a named array keeps its element count.
    return Type(base->kind(), sizeof(T), reflect_type_name(static_cast<const T*>(nullptr)),
                named_ops, links, base->Len(), base->Direct());
  } else if constexpr (std::is_enum_v<T>) {
    return BuildEnum<T>();
  } else if constexpr (DescribedRecord<T>) {
    ops = WithMethods<T>(ops);
    WithEquality<T>(ops);
    links.fields = &RecordFields<T>;
    return Type(Kind::Struct, sizeof(T), reflect_type_name(static_cast<const T*>(nullptr)), ops,
                links);
  } else if constexpr (IsBoolVector<T>::value) {
    return BuildVectorBool<T>();
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    ops.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.cap = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
    // Elements are contiguous, so element i is at data() + i; callers keep i below len.
    ops.index = [](void* p, std::size_t i) -> void* { return static_cast<T*>(p)->data() + i; };
    ops.is_nil = [](const void*) { return false; };
    links.elem = &TypeOf<E>;
    links.name = &SliceName;
    return Type(Kind::Slice, sizeof(T), "", ops, links);
  } else if constexpr (IsOptionalVector<T>::value) {
    using V = typename T::value_type;
    using E = typename V::value_type;
    ops.len = [](const void* p) {
      auto& o = *static_cast<const T*>(p);
      return o ? o->size() : 0;
    };
    ops.cap = [](const void* p) {
      auto& o = *static_cast<const T*>(p);
      return o ? o->capacity() : 0;
    };
    // len is 0 when the optional is empty, so a caller that stays below len only reaches this for
    // an engaged optional.
    ops.index = [](void* p, std::size_t i) -> void* { return (*static_cast<T*>(p))->data() + i; };
    ops.is_nil = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
    links.elem = &TypeOf<E>;
    links.name = &SliceName;
    return Type(Kind::Slice, sizeof(T), "", ops, links);
  } else if constexpr (IsStdArray<T>::value || std::is_array_v<T>) {
    using E = std::remove_cvref_t<decltype(std::declval<T&>()[0])>;
    // From the type, not from its size: an empty std::array still takes a
    // byte, which would count as an element of one byte.
    constexpr std::size_t kLen = [] {
      if constexpr (IsStdArray<T>::value) {
        return std::tuple_size_v<T>;
      } else {
        return std::extent_v<T>;
      }
    }();
    ops.len = [](const void*) { return kLen; };
    ops.cap = [](const void*) { return kLen; };
    ops.index = [](void* p, std::size_t i) -> void* { return static_cast<E*>(p) + i; };
    // Built-in arrays get no equality, because == on them would compare decayed pointers.
    if constexpr (IsStdArray<T>::value) WithEquality<T>(ops);
    links.elem = &TypeOf<E>;
    links.name = &ArrayName;
    return Type(Kind::Array, sizeof(T), "", ops, links, kLen);
  } else if constexpr (IsMap<T>::value || IsOptionalMap<T>::value) {
    return BuildMap<T>();
  } else if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    ops.deref = [](const void* p) -> void* {
      auto& o = *const_cast<T*>(static_cast<const T*>(p));
      return o ? static_cast<void*>(&*o) : nullptr;
    };
    // Set only here in this file, for optional, whose target sits inside the optional's own
    // storage.
    ops.deref_inside = true;
    ops.is_nil = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
    links.elem = &TypeOf<V>;
    links.name = &PtrName;
    return Type(Kind::Ptr, sizeof(T), "", ops, links);
  } else if constexpr (IsVoidSmartPtr<T>::value) {
    // A smart pointer to no particular type holds a raw address.
    ops.address = [](const void* p) {
      return reinterpret_cast<std::uintptr_t>(static_cast<const T*>(p)->get());
    };
    ops.is_nil = [](const void* p) { return static_cast<const T*>(p)->get() == nullptr; };
    ops.equal = [](const void* a, const void* b) {
      return static_cast<const T*>(a)->get() == static_cast<const T*>(b)->get();
    };
    // Reported like a raw void*: its address, nil when null, and equal when the addresses match.
    return Type(Kind::UnsafePointer, sizeof(T), "unsafe.Pointer", ops, links);
  } else if constexpr (IsSmartPtr<T>::value) {
    using V = typename T::element_type;
    ops.deref = [](const void* p) -> void* {
      return const_cast<std::remove_cv_t<V>*>(static_cast<const T*>(p)->get());
    };
    ops.is_nil = [](const void* p) { return static_cast<const T*>(p)->get() == nullptr; };
    ops.equal = [](const void* a, const void* b) {
      // Equality compares the managed addresses, not the pointed-to values.
      return static_cast<const T*>(a)->get() == static_cast<const T*>(b)->get();
    };
    links.elem = &TypeOf<std::remove_cv_t<V>>;
    links.name = &PtrName;
    return Type(Kind::Ptr, sizeof(T), "", ops, links);
  } else if constexpr (IsChan<T>::value) {
    return BuildChan<T>();
  } else if constexpr (is_same_v<T, Uintptr>) {
    WithEquality<T>(ops);
    return Type(Kind::Uintptr, sizeof(T), "uintptr", ops, links);
  } else if constexpr (is_same_v<T, UnsafePointer> ||
                       (std::is_pointer_v<T> && std::is_void_v<std::remove_pointer_t<T>>)) {
    ops.address = [](const void* p) {
      return reinterpret_cast<std::uintptr_t>(*static_cast<void* const*>(p));
    };
    ops.is_nil = [](const void* p) { return *static_cast<void* const*>(p) == nullptr; };
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<void* const*>(a) == *static_cast<void* const*>(b);
    };
    return Type(Kind::UnsafePointer, sizeof(T), "unsafe.Pointer", ops, links);
  } else if constexpr (is_same_v<T, Any> || is_same_v<T, error>) {
    // Any and error expose their held value through ref(); an empty ref means nil.
    ops.held = [](const void* p) { return static_cast<const T*>(p)->ref(); };
    ops.is_nil = [](const void* p) { return !static_cast<bool>(static_cast<const T*>(p)->ref()); };
    return Type(Kind::Interface, sizeof(T), is_same_v<T, Any> ? "interface {}" : "error", ops,
                links);
  } else if constexpr (requires { typename FuncSig<T>::Result; }) {
    return BuildFunc<T>();
  } else if constexpr (MultiMapLike<T>) {
    return BuildMultiMap<T>();
  } else if constexpr (SetLike<T>) {
    if constexpr (MultiKeyed<T>) {
      return BuildNodeSequence<T>(
          [](const Type& t) { return "multiset[" + t.Elem()->String() + "]"; });
    } else {
      return BuildNodeSequence<T>([](const Type& t) { return "set[" + t.Elem()->String() + "]"; });
    }
  } else if constexpr (NodeSequence<T>) {
    return BuildNodeSequence<T>(&SliceName);
  } else if constexpr (SpanLike<T>) {
    return BuildSpan<T>();
  } else if constexpr (BitsetLike<T>) {
    return BuildBitset<T>();
  } else if constexpr (PairLike<T> || TupleLike<T>) {
    return BuildPairOrTuple<T>();
  } else if constexpr (VariantLike<T>) {
    return BuildVariant<T>();
  } else if constexpr (Monostate<T>) {
    return Type(Kind::Struct, sizeof(T), "monostate", WithMethods<T>({}), {});
  } else if constexpr (DurationLike<T>) {
    return BuildDuration<T>();
  } else if constexpr (SysTimeLike<T>) {
    return BuildSysTime<T>();
  } else if constexpr (PathLike<T>) {
    return BuildPath<T>();
  } else if constexpr (AtomicLike<T>) {
    return BuildAtomic<T>();
  } else if constexpr (AdapterLike<T>) {
    return BuildAdapter<T>();
  } else if constexpr (ReferenceWrapperLike<T>) {
    return BuildReferenceWrapper<T>();
  } else if constexpr (is_same_v<T, std::type_info>) {
    return BuildTypeInfo<T>("typeinfo");
  } else if constexpr (requires(const T& t) {
                         { t.hash_code() } -> std::same_as<std::size_t>;
                         { t.name() } -> std::same_as<const char*>;
                       }) {
    return BuildTypeInfo<T>("typeindex");
  } else if constexpr (StdAnyLike<T>) {
    return BuildStdAny<T>();
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    return BuildException<T>();
  } else if constexpr (std::is_aggregate_v<T> && std::is_class_v<T>) {
    // Plain structs come before streamed classes, so a struct with operator<< is still read field
    // by field.
    return BuildAggregate<T>();
  } else if constexpr (Streamable<T>) {
    return BuildStreamed<T>();
  } else {
    static_assert(AlwaysFalse<T>::value,
                  "type not reflectable: a class with constructors or non-public members is "
                  "described with REFLECT_CLASS in its body, or REFLECT_RECORD in its namespace");
  }
}

}  // namespace internal
}  // namespace reflect

#endif  // REFLECT_INTERNAL_BUILDERS_H_
