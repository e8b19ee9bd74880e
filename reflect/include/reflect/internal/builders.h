// Type builders: the thin template layer that describes one C++ type to the
// reflection layer. Included by reflect.h; not for direct use.
#ifndef REFLECT_INTERNAL_BUILDERS_H_
#define REFLECT_INTERNAL_BUILDERS_H_

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace reflect {
namespace internal {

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

template <class T>
concept Described = requires(const T* p) {
  { reflect_type_name(p) } -> std::convertible_to<const char*>;
};

template <class T>
concept Named = requires(const T* p) {
  reflect_is_named(p);
};

template <class T>
concept DescribedRecord = Described<T> && !Named<T> && std::is_class_v<T>;

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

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
template <class V>
struct IsOptionalVector<std::optional<V>> : IsVector<V> {};

template <class T>
struct IsOptionalMap : std::false_type {};
template <class V>
struct IsOptionalMap<std::optional<V>> : IsMap<V> {};

template <class T>
struct IsSmartPtr : std::false_type {};
template <class V, class D>
struct IsSmartPtr<std::unique_ptr<V, D>> : std::true_type {};
template <class V>
struct IsSmartPtr<std::shared_ptr<V>> : std::true_type {};

template <class T>
struct IsChan : std::false_type {};
template <class V>
struct IsChan<Chan<V>> : std::true_type {};

template <class T>
struct FuncSig;
template <class R, class... A>
struct FuncSig<std::function<R(A...)>> {
  using Result = R;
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
  } else if constexpr (requires(T & v) {
                         { v.String() } -> std::convertible_to<std::string>;
                       }) {
    ops.string_ref = [](void* p) -> std::string { return static_cast<T*>(p)->String(); };
  }
  return ops;
}

template <class T>
constexpr void WithEquality(TypeOps& ops) {
  if constexpr (std::equality_comparable<T>) {
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    };
  }
}

template <class T, auto M>
void* MemberAt(void* p) {
  return &(static_cast<T*>(p)->*M);
}

template <class T, class B>
void* BaseAt(void* p) {
  return static_cast<B*>(static_cast<T*>(p));
}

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
  return Type(IntKind(sizeof(T), kSigned), sizeof(T), name, {}, {});
}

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
  ops.is_nil = [](const void* p) { return A::Get(p) == nullptr; };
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
    if constexpr (std::equality_comparable<K>) {
      if (!(it->first == k)) return nullptr;
    }
    return &it->second;
  };
  links.key = &TypeOf<K>;
  links.elem = &TypeOf<V>;
  links.name = &MapName;
  return Type(Kind::Map, sizeof(T), "", ops, links);
}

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
      return static_cast<bool>(*static_cast<const T*>(p)) ? reinterpret_cast<std::uintptr_t>(p)
                                                          : std::uintptr_t{0};
    };
    ops.is_nil = [](const void* p) { return !static_cast<bool>(*static_cast<const T*>(p)); };
  }
  links.name = &FuncTypeName<T>;
  return Type(Kind::Func, sizeof(T), "", ops, links);
}

template <class T>
Type Build() {
  using std::is_same_v;
  TypeOps ops;
  TypeLinks links;
  if constexpr (is_same_v<T, bool>) {
    WithEquality<T>(ops);
    return Type(Kind::Bool, sizeof(T), "bool", ops, links);
  } else if constexpr (is_same_v<T, char>) {
    return Type(std::is_signed_v<char> ? Kind::Int8 : Kind::Uint8, 1, "char", {}, {});
  } else if constexpr (is_same_v<T, int>) {
    return Type(Kind::Int, sizeof(int), "int", {}, {});
  } else if constexpr (is_same_v<T, unsigned>) {
    return Type(Kind::Uint, sizeof(unsigned), "uint", {}, {});
  } else if constexpr (std::is_integral_v<T>) {
    return BuildInteger<T>(BuiltinIntName(sizeof(T), std::is_signed_v<T>));
  } else if constexpr (is_same_v<T, float>) {
    return Type(Kind::Float32, 4, "float32", {}, {});
  } else if constexpr (is_same_v<T, double>) {
    return Type(Kind::Float64, 8, "float64", {}, {});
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
  } else if constexpr (IsStringPointer<T>) {
    ops.str = [](const void* p) -> std::string_view {
      const char* s = *static_cast<const char* const*>(p);
      return s == nullptr ? std::string_view() : std::string_view(s);
    };
    return Type(Kind::String, sizeof(T), "string", ops, links);
  } else if constexpr (Named<T> && std::is_enum_v<T>) {
    using B = std::underlying_type_t<T>;
    const Type* base = TypeOf<B>();
    return Type(base->kind(), sizeof(T), reflect_type_name(static_cast<const T*>(nullptr)),
                base->ops(), {});
  } else if constexpr (Named<T>) {
    // A declared type with the shape of the type it derives from.
    using B = typename T::reflect_underlying;
    static_assert(std::is_base_of_v<B, T> && sizeof(B) == sizeof(T),
                  "a named type derives from its underlying type and adds no data");
    const Type* base = TypeOf<B>();
    TypeOps named_ops = base->ops();
    named_ops.error_value = nullptr;
    named_ops.error_ref = nullptr;
    named_ops.string_value = nullptr;
    named_ops.string_ref = nullptr;
    named_ops = WithMethods<T>(named_ops);
    links.underlying = &TypeOf<B>;
    return Type(base->kind(), sizeof(T), reflect_type_name(static_cast<const T*>(nullptr)),
                named_ops, links, base->Len(), base->Direct());
  } else if constexpr (std::is_enum_v<T>) {
    const Type* base = TypeOf<std::underlying_type_t<T>>();
    return Type(base->kind(), sizeof(T), base->Name(), base->ops(), {});
  } else if constexpr (DescribedRecord<T>) {
    ops = WithMethods<T>(ops);
    WithEquality<T>(ops);
    links.fields = &RecordFields<T>;
    return Type(Kind::Struct, sizeof(T), reflect_type_name(static_cast<const T*>(nullptr)), ops,
                links);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static_assert(!is_same_v<E, bool>, "std::vector<bool> has no element storage to reflect");
    ops.len = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.cap = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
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
    ops.index = [](void* p, std::size_t i) -> void* { return (*static_cast<T*>(p))->data() + i; };
    ops.is_nil = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
    links.elem = &TypeOf<E>;
    links.name = &SliceName;
    return Type(Kind::Slice, sizeof(T), "", ops, links);
  } else if constexpr (IsStdArray<T>::value || std::is_array_v<T>) {
    using E = std::remove_cvref_t<decltype(std::declval<T&>()[0])>;
    constexpr std::size_t kLen = sizeof(T) / sizeof(E);
    ops.len = [](const void*) { return kLen; };
    ops.cap = [](const void*) { return kLen; };
    ops.index = [](void* p, std::size_t i) -> void* { return static_cast<E*>(p) + i; };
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
    ops.is_nil = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
    links.elem = &TypeOf<V>;
    links.name = &PtrName;
    return Type(Kind::Ptr, sizeof(T), "", ops, links);
  } else if constexpr (IsSmartPtr<T>::value) {
    using V = typename T::element_type;
    ops.deref = [](const void* p) -> void* {
      return const_cast<std::remove_cv_t<V>*>(static_cast<const T*>(p)->get());
    };
    ops.is_nil = [](const void* p) { return static_cast<const T*>(p)->get() == nullptr; };
    ops.equal = [](const void* a, const void* b) {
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
  } else if constexpr (is_same_v<T, UnsafePointer> || std::is_void_v<std::remove_pointer_t<T>>) {
    ops.address = [](const void* p) {
      return reinterpret_cast<std::uintptr_t>(*static_cast<void* const*>(p));
    };
    ops.is_nil = [](const void* p) { return *static_cast<void* const*>(p) == nullptr; };
    ops.equal = [](const void* a, const void* b) {
      return *static_cast<void* const*>(a) == *static_cast<void* const*>(b);
    };
    return Type(Kind::UnsafePointer, sizeof(T), "unsafe.Pointer", ops, links);
  } else if constexpr (is_same_v<T, Any> || is_same_v<T, error>) {
    ops.held = [](const void* p) { return static_cast<const T*>(p)->ref(); };
    ops.is_nil = [](const void* p) { return !static_cast<bool>(static_cast<const T*>(p)->ref()); };
    return Type(Kind::Interface, sizeof(T), is_same_v<T, Any> ? "interface {}" : "error", ops,
                links);
  } else if constexpr (requires { typename FuncSig<T>::Result; }) {
    return BuildFunc<T>();
  } else {
    static_assert(AlwaysFalse<T>::value,
                  "type not reflectable: describe it with REFLECT_RECORD or REFLECT_NAMED");
  }
}

}  // namespace internal
}  // namespace reflect

#endif  // REFLECT_INTERNAL_BUILDERS_H_
