// Run-time type descriptions.
//
// Every reflectable C++ type has exactly one `Type`, made on first use by
// `TypeOf<T>()` (see reflect.h) and alive for the rest of the process. A Type
// knows its kind, its name in the printer's notation ("[]uint8", "*int",
// "map[string]int", "kinesis.Record"), its element, key and field types, and
// a small table of operations that read values of the type from their
// storage. Everything above this header works on Types and storage
// addresses only, so it is compiled once, whatever types a program reflects.
#ifndef REFLECT_TYPE_H_
#define REFLECT_TYPE_H_

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace reflect {

// The 27 kinds, numbered as the handle's flag word stores them.
enum class Kind : std::uint8_t {
  Invalid,
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex64,
  Complex128,
  Array,
  Chan,
  Func,
  Interface,
  Map,
  Ptr,
  Slice,
  String,
  Struct,
  UnsafePointer,
};

// The lower-case name of a kind ("int", "ptr", "unsafe.Pointer").
std::string_view KindName(Kind k);

class Type;
struct AnyRef;

// One field of a record type.
struct Field {
  std::string_view name;  // declared name; for an embedded base, its type's short name
  const Type* type;
  void* (*get)(void* record);  // address of the field inside a record's storage
  bool exported;               // public in C++
  bool embedded;               // a base class
};

// Method slots: the error-text and string methods a type may declare. A
// value method is callable on any value (a const member function); a
// reference method needs an addressable value (a non-const one).
enum class Method { Error, String };

// The operations of one type over the storage of its values. Filled by the
// type's builder; slots that do not apply to the kind stay null.
struct TypeOps {
  // Sequences, strings, maps and channels.
  std::size_t (*len)(const void*) = nullptr;
  std::size_t (*cap)(const void*) = nullptr;
  void* (*index)(void*, std::size_t) = nullptr;  // element storage, in constant time
  // Sequences whose elements are not contiguous (node containers, deques):
  // the storage of every element, in order. Without it, a sequence with
  // `index` holds its elements side by side.
  void (*elements)(void*, std::vector<void*>&) = nullptr;
  // Whether the elements come in no order of their own (unordered sets),
  // so that a printer may sort them.
  bool unordered = false;
  // Nil-able kinds (slice, map, ptr, func, chan, interface).
  bool (*is_nil)(const void*) = nullptr;
  // Maps: key storage addresses in the map's own order, and lookup.
  void (*map_keys)(void*, std::vector<void*>&) = nullptr;
  void* (*map_lookup)(void*, const void* key) = nullptr;
  // Pointers that are not plain addresses (smart pointers, optionals).
  void* (*deref)(const void*) = nullptr;
  // Whether deref gives an address inside the value's own storage (the value
  // an optional holds): following it never leads back to a value that
  // encloses it.
  bool deref_inside = false;
  // Funcs, chans, unsafe pointers: the address they hold.
  std::uintptr_t (*address)(const void*) = nullptr;
  // Interfaces: the value held.
  AnyRef (*held)(const void*) = nullptr;
  // Strings.
  std::string_view (*str)(const void*) = nullptr;
  // Equality of two values of the type; null when not comparable.
  bool (*equal)(const void*, const void*) = nullptr;
  // Methods. value_* run on a const value, ref_* need a mutable one.
  std::string (*error_value)(const void*) = nullptr;
  std::string (*error_ref)(void*) = nullptr;
  std::string (*string_value)(const void*) = nullptr;
  std::string (*string_ref)(void*) = nullptr;
  // The appending form of a value String method, for types that declare one
  // (a const `AppendString(std::string& out)` that appends to `out` what
  // String returns): a printer can then reuse one buffer. Set only together
  // with string_value.
  void (*string_append)(const void*, std::string&) = nullptr;
};

// How a type's related types and name are found; resolved once, on first use,
// so that self-referential records can be described.
struct TypeLinks {
  const Type* (*elem)() = nullptr;
  const Type* (*key)() = nullptr;
  void (*fields)(std::vector<Field>&) = nullptr;
  // Builds the full name from the related types (unnamed composite types).
  std::string (*name)(const Type&) = nullptr;
  // For a declared type with the shape of another: that type, whose element,
  // key and fields it shares.
  const Type* (*underlying)() = nullptr;
};

// A run-time type description. Immutable after its lazy parts are resolved.
class Type {
 public:
  // For builders: `declared` is the qualified name of a declared type
  // ("kinesis.Record") or of a built-in type ("int"); empty for composite
  // types, whose name `links.name` builds.
  Type(Kind kind, std::size_t size, std::string_view declared, TypeOps ops, TypeLinks links,
       std::size_t array_len = 0, bool direct = false);
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  // The kind of the type.
  Kind kind() const { return kind_; }
  // The size in bytes of a value's storage.
  std::size_t size() const { return size_; }
  // The full type-name text ("[]kinesis.EventRecord").
  const std::string& String() const;
  // The declared name without qualifier ("EventRecord", "int"); empty for
  // composite types that have no name of their own ("[]int", "*T").
  std::string_view Name() const;
  // Whether the type is a declared type (a record, or a REFLECT_NAMED type).
  bool Declared() const {
    return !declared_.empty() && declared_.find('.') != std::string_view::npos;
  }
  // Element type of arrays, slices, pointers, maps (the value type) and chans.
  const Type* Elem() const;
  // Key type of maps.
  const Type* Key() const;
  // Fixed length of arrays.
  std::size_t Len() const { return array_len_; }
  // Fields of records (bases first, then members, in declaration order).
  const std::vector<Field>& Fields() const;
  // Whether values of the type are held in a handle's data word itself
  // (plain pointers only) instead of behind an address.
  bool Direct() const { return direct_; }
  // Whether the type declares method `m` as a value method.
  bool HasValueMethod(Method m) const {
    return m == Method::Error ? ops_.error_value != nullptr : ops_.string_value != nullptr;
  }
  // Whether the type declares method `m` for a mutable (addressable) value.
  bool HasRefMethod(Method m) const {
    return m == Method::Error ? ops_.error_ref != nullptr : ops_.string_ref != nullptr;
  }
  // The operations on values of the type.
  const TypeOps& ops() const { return ops_; }

  // A slot for what the value printer derives from the type once and keeps
  // for the rest of the process (how it writes a record's fields): null
  // until set. Safe to read and set from any thread.
  const void* PrinterData() const { return printer_data_.load(std::memory_order_acquire); }
  // Sets the printer's slot to `data` unless it is already set; returns
  // what the slot holds afterwards (`data`, or what another call set
  // first). The slot never changes once set.
  const void* SetPrinterData(const void* data) const;

 private:
  friend const Type* PtrTo(const Type* t);
  void Resolve() const;

  Kind kind_;
  bool direct_;
  std::size_t size_;
  std::size_t array_len_;
  std::string_view declared_;
  TypeOps ops_;
  TypeLinks links_;
  mutable std::once_flag resolved_;
  mutable std::once_flag named_;
  // Set once the work of resolved_ and named_ is done: the readers' fast
  // path, which skips call_once's own bookkeeping on every call.
  mutable std::atomic<bool> resolved_done_{false};
  mutable std::atomic<bool> named_done_{false};
  mutable std::string name_;
  mutable const Type* elem_ = nullptr;
  mutable const Type* key_ = nullptr;
  mutable std::vector<Field> fields_;
  mutable std::atomic<const Type*> ptr_to_{nullptr};
  mutable std::atomic<const void*> printer_data_{nullptr};
};

// The type "reference to t" ("*T"), whose values are plain addresses. Made
// once per t and shared; TypeOf<T*>() gives the same object.
const Type* PtrTo(const Type* t);

}  // namespace reflect

#endif  // REFLECT_TYPE_H_
