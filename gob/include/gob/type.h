// Run-time descriptions of the C++ types the codec reads and writes.
//
// The encoder and decoder are ordinary functions that walk a `TypeDesc`; the
// templates here only build those descriptions, once per type, at compile
// time. Supported shapes and their gob wire types:
//
//   bool                                   bool
//   signed integers (int, int32_t, ...)    int   (range-checked on receipt)
//   unsigned integers (uint64_t, ...)      uint  (range-checked on receipt)
//   std::string                            string
//   std::vector<std::uint8_t>              []byte
//   a record (REFLECT_RECORD)              struct, matched by field name
//   std::vector<T>                         slice of T (a vector of records
//                                          travels as Go's []*Record)
//   std::optional<T>, std::unique_ptr<T>   T, pointer flattened; absent = not sent
//
// A record's name on the wire is its unqualified name, unless the record
// declares `constexpr const char* gob_type_name(const T*)` next to it (found
// by argument-dependent lookup).
#ifndef GOB_TYPE_H_
#define GOB_TYPE_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace gob {

// The shape of a described type.
enum class Kind : std::uint8_t {
  kBool,
  kInt,      // signed integer of `int_bytes` bytes
  kUint,     // unsigned integer of `int_bytes` bytes
  kString,   // std::string
  kBytes,    // std::vector<std::uint8_t>
  kStruct,   // a record
  kSlice,    // std::vector of `elem`
  kPointer,  // std::optional or std::unique_ptr of `elem`
};

struct TypeDesc;

// Lazily yields a type's description (a function, so that descriptions of
// types that refer to each other need no initialisation order).
using TypeRef = const TypeDesc* (*)();

// One member of a record.
struct FieldDesc {
  const char* name = "";
  TypeRef type = nullptr;
  // The member's address inside the record at `record`.
  void* (*address)(void* record) = nullptr;
};

// The description of one C++ type; only the members of its kind are set.
struct TypeDesc {
  Kind kind = Kind::kBool;
  std::uint8_t int_bytes = 0;  // kInt, kUint

  // kStruct.
  const char* name = "";            // name sent in the type definition
  const char* qualified_name = "";  // name used inside derived names ("hosting.X")
  const FieldDesc* fields = nullptr;
  std::size_t field_count = 0;
  void* (*create)() = nullptr;       // a fresh, empty record on the heap
  void (*destroy)(void*) = nullptr;  // deletes what `create` made

  // kSlice, kPointer.
  TypeRef elem = nullptr;

  // kSlice.
  std::size_t elem_size = 0;  // sizeof one element
  std::size_t (*size)(const void* vec) = nullptr;
  void* (*at)(void* vec, std::size_t i) = nullptr;
  void (*resize)(void* vec, std::size_t n) = nullptr;  // to n fresh elements

  // kPointer.
  void* (*get)(const void* ptr) = nullptr;  // the target, or null when absent
  void* (*emplace)(void* ptr) = nullptr;    // sets a fresh target and returns it
};

namespace internal {

template <class T>
struct Traits {
  static_assert(sizeof(T) == 0, "gob: this C++ type has no gob mapping");
};

template <class T>
constexpr const TypeDesc* DescOf() {
  return &Traits<T>::kDesc;
}

template <>
struct Traits<bool> {
  static constexpr TypeDesc kDesc{.kind = Kind::kBool};
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Traits<T> {
  static constexpr TypeDesc kDesc{.kind = std::is_signed_v<T> ? Kind::kInt : Kind::kUint,
                                  .int_bytes = sizeof(T)};
};

template <>
struct Traits<std::string> {
  static constexpr TypeDesc kDesc{.kind = Kind::kString};
};

template <>
struct Traits<std::vector<std::uint8_t>> {
  static constexpr TypeDesc kDesc{.kind = Kind::kBytes};
};

template <class T>
struct Traits<std::vector<T>> {
  static constexpr TypeDesc kDesc{
      .kind = Kind::kSlice,
      .elem = &DescOf<T>,
      .elem_size = sizeof(T),
      .size = [](const void* v) { return static_cast<const std::vector<T>*>(v)->size(); },
      .at = [](void* v, std::size_t i) -> void* { return &(*static_cast<std::vector<T>*>(v))[i]; },
      .resize =
          [](void* v, std::size_t n) {
            auto* vec = static_cast<std::vector<T>*>(v);
            vec->clear();
            vec->resize(n);
          },
  };
};

template <class T>
struct Traits<std::optional<T>> {
  static constexpr TypeDesc kDesc{
      .kind = Kind::kPointer,
      .elem = &DescOf<T>,
      .get = [](const void* p) -> void* {
        auto* opt = static_cast<std::optional<T>*>(const_cast<void*>(p));
        return opt->has_value() ? &**opt : nullptr;
      },
      .emplace = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); },
  };
};

template <class T>
struct Traits<std::unique_ptr<T>> {
  static constexpr TypeDesc kDesc{
      .kind = Kind::kPointer,
      .elem = &DescOf<T>,
      .get = [](const void* p) -> void* {
        return static_cast<const std::unique_ptr<T>*>(p)->get();
      },
      .emplace = [](void* p) -> void* {
        auto* ptr = static_cast<std::unique_ptr<T>*>(p);
        *ptr = std::make_unique<T>();
        return ptr->get();
      },
  };
};

// Name lookup hooks, found by argument-dependent lookup.
template <class T>
concept HasGobName = requires(const T* p) {
  { gob_type_name(p) } -> std::convertible_to<const char*>;
};
template <class T>
concept HasReflectName = requires(const T* p) {
  { reflect_type_name(p) } -> std::convertible_to<const char*>;
};

constexpr const char* AfterLastDot(const char* s) {
  const char* out = s;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p == '.') out = p + 1;
  }
  return out;
}

template <class T>
constexpr const char* QualifiedName() {
  if constexpr (HasReflectName<T>) {
    return reflect_type_name(static_cast<const T*>(nullptr));
  } else {
    return gob_type_name(static_cast<const T*>(nullptr));
  }
}

template <class T>
constexpr const char* WireName() {
  if constexpr (HasGobName<T>) {
    return gob_type_name(static_cast<const T*>(nullptr));
  } else {
    return AfterLastDot(reflect_type_name(static_cast<const T*>(nullptr)));
  }
}

template <class T, class D>
constexpr FieldDesc MakeField() {
  using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
  return FieldDesc{
      .name = D::name,
      .type = &DescOf<M>,
      .address = [](void* r) -> void* { return &(static_cast<T*>(r)->*D::pointer); },
  };
}

template <class T, template <class...> class L, class... D>
constexpr std::array<FieldDesc, sizeof...(D)> MakeFields(L<D...>) {
  return {MakeField<T, D>()...};
}

template <class T>
requires boost::describe::has_describe_members<T>::value &&
    (HasReflectName<T> || HasGobName<T>)struct Traits<T> {
  static_assert(boost::mp11::mp_empty<
                    boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value,
                "gob: records with bases are not supported");
  static constexpr auto kFields =
      MakeFields<T>(boost::describe::describe_members<T, boost::describe::mod_public>());
  static constexpr TypeDesc kDesc{
      .kind = Kind::kStruct,
      .name = WireName<T>(),
      .qualified_name = QualifiedName<T>(),
      .fields = kFields.data(),
      .field_count = kFields.size(),
      .create = []() -> void* { return new T(); },
      .destroy = [](void* p) { delete static_cast<T*>(p); },
  };
};

}  // namespace internal

// The description of `T` (a type listed at the top of this file).
template <class T>
[[nodiscard]] constexpr const TypeDesc& TypeOf() {
  return internal::Traits<T>::kDesc;
}

// An owning, type-erased record: a fresh record of a described type.
class AnyRecord {
 public:
  // A fresh record of `type` (a kStruct description).
  explicit AnyRecord(const TypeDesc& type) : type_(&type), ptr_(type.create()) {}
  AnyRecord(AnyRecord&& other) noexcept
      : type_(other.type_), ptr_(std::exchange(other.ptr_, nullptr)) {}
  AnyRecord& operator=(AnyRecord&& other) noexcept {
    std::swap(type_, other.type_);
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  AnyRecord(const AnyRecord&) = delete;
  AnyRecord& operator=(const AnyRecord&) = delete;
  ~AnyRecord() {
    if (ptr_ != nullptr) type_->destroy(ptr_);
  }

  // The record's description and address.
  [[nodiscard]] const TypeDesc& type() const { return *type_; }
  [[nodiscard]] void* get() const { return ptr_; }

 private:
  const TypeDesc* type_;
  void* ptr_;
};

}  // namespace gob

#endif  // GOB_TYPE_H_
