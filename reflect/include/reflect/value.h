// Handles on values of any reflected type.
#ifndef REFLECT_VALUE_H_
#define REFLECT_VALUE_H_

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "reflect/type.h"

namespace reflect {

// A value of dynamic type, without ownership: its type and, for most types,
// the address of its storage. For a `Direct()` type the word is the value
// itself (a plain address). An empty AnyRef (null type) is the absent value.
struct AnyRef {
  const Type* type = nullptr;
  void* word = nullptr;

  // Whether a value is present.
  explicit operator bool() const { return type != nullptr; }
};

// A handle on a value: three machine words, in this order, the type, the
// data word and the flag word. The data word holds the address of the
// value's storage when the indirect mark is set, else the value itself.
// Flag bits 0-4 hold the kind, bits 5 and 6 the two read-only marks, bit 7
// the indirect mark and bit 8 the addressable mark. The layout is fixed:
// the printer's hidden-value access reads it.
class Value {
 public:
  static constexpr std::uintptr_t kFlagKindMask = 0x1f;
  static constexpr std::uintptr_t kFlagStickyRO = 1u << 5;
  static constexpr std::uintptr_t kFlagEmbedRO = 1u << 6;
  static constexpr std::uintptr_t kFlagIndir = 1u << 7;
  static constexpr std::uintptr_t kFlagAddr = 1u << 8;
  static constexpr std::uintptr_t kFlagRO = kFlagStickyRO | kFlagEmbedRO;

  // The invalid handle.
  Value() = default;
  // A handle from its three words; for the reflection layer and its probes.
  Value(const Type* t, void* data, std::uintptr_t flag) : typ_(t), ptr_(data), flag_(flag) {}

  // The handle of a value of dynamic type; the invalid handle when absent.
  // The result is not addressable.
  static Value Of(AnyRef a);

  // The value's kind (Invalid for the invalid handle).
  Kind kind() const { return static_cast<Kind>(flag_ & kFlagKindMask); }
  // Whether this is not the invalid handle.
  bool IsValid() const { return flag_ != 0 || typ_ != nullptr; }
  // The value's type; for an interface-kind handle the slot's declared type.
  const Type* type() const { return typ_; }
  // The raw flag word.
  std::uintptr_t flag() const { return flag_; }

  // Length of arrays, chans, maps, slices and strings.
  std::size_t Len() const;
  // Capacity of arrays, chans and slices.
  std::size_t Cap() const;
  // Element i of an array or slice (0 <= i < Len()). Addressable for slice
  // elements and for elements of an addressable array; read-only when the
  // sequence is. Takes time in proportion to i for sequences without random
  // access (lists, sets): walk those with ForEachElement.
  Value Index(std::size_t i) const;
  // Calls f(i, element) for every element of an array or slice, in order,
  // each element as Index(i) gives it.
  template <class F>
  void ForEachElement(F&& f) const;
  // Whether the elements of an array or slice lie side by side in memory.
  bool Contiguous() const { return typ_->ops().elements == nullptr; }
  // Number of fields of a record, public or not.
  std::size_t NumField() const;
  // Field i of a record; read-only when the field is not public or the
  // record is read-only, addressable when the record is.
  Value Field(std::size_t i) const {
    const reflect::Field& f = typ_->Fields()[i];
    std::uintptr_t fl =
        (flag_ & (kFlagRO | kFlagAddr)) | kFlagIndir | static_cast<std::uintptr_t>(f.type->kind());
    if (!f.exported) fl |= f.embedded ? kFlagEmbedRO : kFlagStickyRO;
    return Value(f.type, f.get(storage()), fl);
  }
  // All keys of a map in the map's own order; read-only when the map is.
  std::vector<Value> MapKeys() const;
  // The value stored under a key equal to `key`; invalid when there is none.
  Value MapIndex(const Value& key) const;
  // Pointer: its target (addressable, carrying this handle's read-only
  // marks). Interface: the value it holds. Invalid when null.
  Value Elem() const;
  // Whether a chan, func, interface, map, ptr, slice or unsafe pointer holds
  // no reference.
  bool IsNil() const;
  // The address held by a chan, func, ptr or unsafe pointer; 0 when null.
  std::uintptr_t Pointer() const;

  // Scalar readers, each for its kinds.
  bool Bool() const;
  std::int64_t Int() const;
  std::uint64_t Uint() const;
  double Float() const;
  std::complex<double> Complex() const;
  std::string_view Str() const;
  // The value converted to an 8-bit unsigned integer (integer and float kinds;
  // an integer keeps its low 8 bits).
  std::uint8_t ConvertToByte() const;

  // Whether the dynamic value may be taken (false when read-only).
  bool CanInterface() const { return (flag_ & kFlagRO) == 0; }
  // Whether the handle designates addressable storage.
  bool CanAddr() const { return (flag_ & kFlagAddr) != 0; }
  // The value as a value of dynamic type; for an interface-kind handle, the
  // value it holds (possibly absent). Only for handles that CanInterface().
  AnyRef Interface() const;
  // A handle of type *T designating this addressable value.
  Value Addr() const;
  // A short description for diagnostics: "<T Value>".
  std::string Describe() const;

  // The address of the value's storage (for direct values, of the data word).
  void* storage() const { return (flag_ & kFlagIndir) != 0 ? ptr_ : const_cast<void**>(&ptr_); }

 private:
  // The handle of the element at `p` of this array or slice.
  Value ElementAt(void* p) const;
  // The storage of every element, in order.
  std::vector<void*> ElementStorage() const;

  const Type* typ_ = nullptr;
  void* ptr_ = nullptr;
  std::uintptr_t flag_ = 0;
};

static_assert(sizeof(Value) == 3 * sizeof(void*), "a handle is three machine words");

template <class F>
void Value::ForEachElement(F&& f) const {
  if (typ_->ops().index != nullptr) {
    const std::size_t n = Len();
    for (std::size_t i = 0; i < n; ++i)
      f(i, Index(i));
    return;
  }
  std::size_t i = 0;
  for (void* p : ElementStorage())
    f(i++, ElementAt(p));
}

// A handle of type *t whose value is `address`; it carries no read-only mark.
Value NewAt(const Type* t, void* address);

// Whether a value of dynamic type has method `m` in its method set: a value
// of a pointer type has the value and reference methods of the type it
// refers to; any other value only its type's value methods.
bool HasMethod(AnyRef v, Method m);

// Calls method `m`, which HasMethod(v, m) reports. A method reached through
// a null pointer throws, as dereferencing it would.
std::string CallMethod(AnyRef v, Method m);

// Whether two values of dynamic type have the same type and equal values.
bool Equal(AnyRef a, AnyRef b);

// The type description of the C++ type `t`, when values of that type have
// been reflected in this process (TypeOf); null otherwise.
const Type* FindType(const std::type_info& t);

// The Error (else String) method of the type `t` declared with REFLECT_*,
// as a function of a value's storage; null when it has neither.
using MethodText = std::string (*)(void* object);
MethodText FindMethodText(const std::type_info& t);

}  // namespace reflect

#endif  // REFLECT_VALUE_H_
