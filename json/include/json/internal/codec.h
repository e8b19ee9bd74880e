// How the reader sees a C++ type: one type-erased Codec per type, made once
// by CodecOf<T>() from a few small templates; all reading logic works on
// Codecs and storage addresses and is compiled once (decode.cpp).
#ifndef JSON_INTERNAL_CODEC_H_
#define JSON_INTERNAL_CODEC_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "reflect/reflect.h"

namespace json {

// The JSON name of one member of a record. A record lists the names that
// differ from its members' own names through a function found by
// argument-dependent lookup, for example:
//
//   constexpr std::array<json::MemberName, 2> json_names(const Item*) {
//     return {{{"Name", "name"}, {"Count", "count", true}}};
//   }
//
// Members not listed are read and written under their own names.
struct MemberName {
  std::string_view member;  // the member's C++ name
  std::string_view json;    // its JSON key
  bool omit_empty = false;  // left out on writing when empty
};

namespace internal {

// What a JSON value may be read into.
enum class Shape : std::uint8_t {
  kBool,      // bool
  kInt,       // signed integers
  kUint,      // unsigned integers
  kFloat,     // float, double
  kString,    // std::string
  kSequence,  // std::vector<T>, std::optional<std::vector<T>>
  kMap,       // std::map<std::string, V> (also unordered, also in std::optional)
  kRecord,    // a described record
  kHook,      // a type with its own reader: reflect::error UnmarshalJSON(std::string_view)
};

struct Codec;

// One public member of a record.
struct FieldCodec {
  std::string_view json_name;
  bool omit_empty = false;
  const Codec* (*codec)() = nullptr;
  void* (*get)(void* record) = nullptr;
};

// The operations the reader needs on values of one type.
struct Codec {
  Shape shape;
  // The type's name in the printer's notation, for error texts.
  const std::string& (*type_name)() = nullptr;
  // kInt, kUint, kFloat: the size of the value in bytes.
  std::size_t size = 0;

  // kSequence and kMap: whether the value may be absent (nil).
  bool nullable = false;
  // kSequence: the container is std::vector<std::uint8_t>, also read from
  // base64 text.
  bool bytes = false;
  // kSequence and kMap: the container inside the value; when it is absent,
  // null, or with `create` a new empty one made present.
  void* (*container)(void* value, bool create) = nullptr;
  // kSequence and kMap: makes the value absent (or empty, when not nullable).
  void (*set_nil)(void* value) = nullptr;
  // kSequence, on the container.
  std::size_t (*size_of)(const void* seq) = nullptr;
  std::size_t (*capacity_of)(const void* seq) = nullptr;
  void (*reserve)(void* seq, std::size_t n) = nullptr;  // exactly n
  void* (*append)(void* seq) = nullptr;                 // a new zero element
  void* (*at)(void* seq, std::size_t i) = nullptr;
  void (*truncate)(void* seq, std::size_t n) = nullptr;
  // kSequence and kMap: the element (value) codec.
  const Codec* (*elem)() = nullptr;
  // kMap: the slot for `key`, reset to a zero value.
  void* (*slot)(void* map, std::string&& key) = nullptr;

  // kRecord: the public members in declaration order.
  std::span<const FieldCodec> fields;

  // kHook: the type's own reader.
  reflect::error (*unmarshal)(void* value, std::string_view raw) = nullptr;
};

template <class T>
const Codec* CodecOf();

template <class T>
concept HasOwnReader = requires(T& v, std::string_view raw) {
  { v.UnmarshalJSON(raw) } -> std::same_as<reflect::error>;
};

template <class T>
concept HasJsonNames = requires(const T* p) {
  json_names(p);
};

template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

template <class T>
struct SequenceTraits : std::false_type {};
template <class E, class A>
struct SequenceTraits<std::vector<E, A>> : std::true_type {
  using Vector = std::vector<E, A>;
  static constexpr bool kNullable = false;
};
template <class E, class A>
struct SequenceTraits<std::optional<std::vector<E, A>>> : std::true_type {
  using Vector = std::vector<E, A>;
  static constexpr bool kNullable = true;
};

template <class T>
struct MapTraits : std::false_type {};
template <class V, class C, class A>
struct MapTraits<std::map<std::string, V, C, A>> : std::true_type {
  using Map = std::map<std::string, V, C, A>;
  static constexpr bool kNullable = false;
};
template <class V, class H, class E, class A>
struct MapTraits<std::unordered_map<std::string, V, H, E, A>> : std::true_type {
  using Map = std::unordered_map<std::string, V, H, E, A>;
  static constexpr bool kNullable = false;
};
template <class M>
requires MapTraits<M>::value struct MapTraits<std::optional<M>> : std::true_type {
  using Map = M;
  static constexpr bool kNullable = true;
};

template <class T>
const std::string& TypeName() {
  return reflect::TypeOf<T>()->String();
}

// The container inside a value that may be an optional.
template <class T, class C, bool kNullable>
void* ContainerOf(void* value, bool create) {
  if constexpr (kNullable) {
    auto& o = *static_cast<T*>(value);
    if (!o.has_value()) {
      if (!create) return nullptr;
      o.emplace();
    }
    return &*o;
  } else {
    return static_cast<C*>(value);
  }
}

template <class T, bool kNullable>
void SetNil(void* value) {
  if constexpr (kNullable) {
    static_cast<T*>(value)->reset();
  } else {
    *static_cast<T*>(value) = T();
  }
}

// The JSON name of the member called `member`.
template <class T>
constexpr MemberName NameOf(std::string_view member) {
  if constexpr (HasJsonNames<T>) {
    for (const MemberName& n : json_names(static_cast<const T*>(nullptr))) {
      if (n.member == member) return n;
    }
  }
  return MemberName{member, member, false};
}

// Whether every name T lists belongs to one of its public members.
template <class T>
consteval bool NamesMatchMembers() {
  if constexpr (HasJsonNames<T>) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    for (const MemberName& n : json_names(static_cast<const T*>(nullptr))) {
      bool found = false;
      boost::mp11::mp_for_each<Members>([&](auto d) {
        if (std::string_view(decltype(d)::name) == n.member) found = true;
      });
      if (!found) return false;
    }
  }
  return true;
}

template <class T>
const std::span<const FieldCodec> RecordFields() {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  static const auto fields = [] {
    std::array<FieldCodec, boost::mp11::mp_size<Members>::value> out{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using M = std::remove_cvref_t<decltype(std::declval<T&>().*d.pointer)>;
      constexpr MemberName name = NameOf<T>(decltype(d)::name);
      out[i++] = FieldCodec{name.json, name.omit_empty, &CodecOf<M>, [](void* record) -> void* {
                              return &(static_cast<T*>(record)->*decltype(d)::pointer);
                            }};
    });
    return out;
  }();
  return fields;
}

template <class T>
Codec MakeCodec() {
  Codec c{};
  c.type_name = &TypeName<T>;
  if constexpr (HasOwnReader<T>) {
    c.shape = Shape::kHook;
    c.unmarshal = [](void* value, std::string_view raw) {
      return static_cast<T*>(value)->UnmarshalJSON(raw);
    };
  } else if constexpr (std::is_same_v<T, bool>) {
    c.shape = Shape::kBool;
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    c.shape = std::is_signed_v<T> ? Shape::kInt : Shape::kUint;
    c.size = sizeof(T);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    c.shape = Shape::kFloat;
    c.size = sizeof(T);
  } else if constexpr (std::is_same_v<T, std::string>) {
    c.shape = Shape::kString;
  } else if constexpr (SequenceTraits<T>::value) {
    using V = typename SequenceTraits<T>::Vector;
    using E = typename V::value_type;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> cannot be read into");
    constexpr bool kNullable = SequenceTraits<T>::kNullable;
    c.shape = Shape::kSequence;
    c.nullable = kNullable;
    c.bytes = std::is_same_v<V, std::vector<std::uint8_t>>;
    c.container = &ContainerOf<T, V, kNullable>;
    c.set_nil = &SetNil<T, kNullable>;
    c.size_of = [](const void* s) { return static_cast<const V*>(s)->size(); };
    c.capacity_of = [](const void* s) { return static_cast<const V*>(s)->capacity(); };
    c.reserve = [](void* s, std::size_t n) { static_cast<V*>(s)->reserve(n); };
    c.append = [](void* s) -> void* { return &static_cast<V*>(s)->emplace_back(); };
    c.at = [](void* s, std::size_t i) -> void* { return &(*static_cast<V*>(s))[i]; };
    c.truncate = [](void* s, std::size_t n) { static_cast<V*>(s)->resize(n); };
    c.elem = &CodecOf<E>;
  } else if constexpr (MapTraits<T>::value) {
    using M = typename MapTraits<T>::Map;
    constexpr bool kNullable = MapTraits<T>::kNullable;
    c.shape = Shape::kMap;
    c.nullable = kNullable;
    c.container = &ContainerOf<T, M, kNullable>;
    c.set_nil = &SetNil<T, kNullable>;
    c.slot = [](void* m, std::string&& key) -> void* {
      auto& v = (*static_cast<M*>(m))[std::move(key)];
      v = typename M::mapped_type();
      return &v;
    };
    c.elem = &CodecOf<typename M::mapped_type>;
  } else if constexpr (DescribedRecord<T>) {
    static_assert(boost::mp11::mp_empty<
                      boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value,
                  "records with bases are read only through their own UnmarshalJSON");
    static_assert(NamesMatchMembers<T>(), "json_names lists a name that is not a public member");
    c.shape = Shape::kRecord;
    c.fields = RecordFields<T>();
  } else {
    static_assert(sizeof(T) == 0, "this type cannot be read from JSON");
  }
  return c;
}

template <class T>
const Codec* CodecOf() {
  static const Codec codec = MakeCodec<T>();
  return &codec;
}

// Reads `text` into the value at `out` described by `codec`.
reflect::error Decode(std::string_view text, const Codec& codec, void* out);

}  // namespace internal
}  // namespace json

#endif  // JSON_INTERNAL_CODEC_H_
