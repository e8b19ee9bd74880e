/*
 * Implements the type descriptions and value handles declared in type.h and value.h, plus helpers
 * that build type names and value texts. A Type fills in its element, key and fields lazily, once,
 * through call_once behind an atomic fast-path flag, and builds its name only after that. PtrTo
 * makes one shared pointer Type per target. Value handles read storage through each Type's ops
 * table and pass read-only and addressable marks from a handle to the handles derived from it. A
 * registry under one shared_mutex maps C++ type_info to Types and to method-text functions for
 * lookup by FindType and FindMethodText.
 */
#include "reflect/reflect.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace reflect {

namespace {

// Indexed by the numeric value of Kind, so the order must match the enum exactly.
constexpr std::string_view kKindNames[] = {
    "invalid", "bool",      "int",        "int8",   "int16",  "int32",         "int64",
    "uint",    "uint8",     "uint16",     "uint32", "uint64", "uintptr",       "float32",
    "float64", "complex64", "complex128", "array",  "chan",   "func",          "interface",
    "map",     "ptr",       "slice",      "string", "struct", "unsafe.Pointer"};

// A function-local static, so it exists on first use whatever the order of static initialization;
// it guards the creation of pointer types in PtrTo.
std::mutex& PtrTypesMutex() {
  static std::mutex m;
  return m;
}

// Storage of a plain pointer holds the address itself; this reads it back. For a direct handle,
// storage() is the handle's own data word.
void* RawDeref(const void* p) {
  return *static_cast<void* const*>(p);
}

bool RawIsNil(const void* p) {
  return *static_cast<void* const*>(p) == nullptr;
}

bool RawEqual(const void* a, const void* b) {
  return *static_cast<void* const*>(a) == *static_cast<void* const*>(b);
}

// memcpy reads the bytes at any alignment without breaking aliasing rules.
template <class I>
I Load(const void* p) {
  I v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// An out-of-range value, such as static_cast<Kind>(40), also gives "invalid".
std::string_view KindName(Kind k) {
  auto i = static_cast<std::size_t>(k);
  return i < std::size(kKindNames) ? kKindNames[i] : "invalid";
}

// ---- Type ----------------------------------------------------------------

Type::Type(Kind kind, std::size_t size, std::string_view declared, TypeOps ops, TypeLinks links,
           std::size_t array_len, bool direct)
    : kind_(kind),
      direct_(direct),
      size_(size),
      array_len_(array_len),
      declared_(declared),
      ops_(ops),
      links_(links) {}

// Double-checked: the acquire load skips call_once once any caller has finished. A type with
// `underlying` copies that type's element, key and fields, which resolves it first. Otherwise each
// link present is called. Calling links here rather than at construction lets a record's fields
// name types that are only made later.
void Type::Resolve() const {
  if (resolved_done_.load(std::memory_order_acquire)) return;
  std::call_once(resolved_, [this] {
    if (links_.underlying != nullptr) {
      const Type* u = links_.underlying();
      elem_ = u->Elem();
      key_ = u->Key();
      fields_ = u->Fields();
    } else {
      if (links_.elem != nullptr) elem_ = links_.elem();
      if (links_.key != nullptr) key_ = links_.key();
      if (links_.fields != nullptr) links_.fields(fields_);
    }
  });
  // Every thread that returns from call_once stores true; repeated stores are harmless, and the
  // release pairs with the acquire load above.
  resolved_done_.store(true, std::memory_order_release);
}

const std::string& Type::String() const {
  // Separate from Resolve: a composite name is built from the related types,
  // which Resolve provides.
  if (named_done_.load(std::memory_order_acquire)) return name_;
  // A declared or built-in type uses its declared text. A composite type asks links_.name, for
  // example SliceName over elem int gives "[]int". With neither, the name is empty.
  std::call_once(named_, [this] {
    name_ =
        declared_.empty() && links_.name != nullptr ? links_.name(*this) : std::string(declared_);
  });
  named_done_.store(true, std::memory_order_release);
  return name_;
}

// Takes the text after the last dot, so "a.b.C" gives "C"; an undotted built-in name is returned
// whole.
std::string_view Type::Name() const {
  if (declared_.empty()) return {};
  auto dot = declared_.rfind('.');
  // "unsafe.Pointer" and "kinesis.Record" drop their qualifier; built-in
  // names have none.
  return dot == std::string_view::npos ? declared_ : declared_.substr(dot + 1);
}

// Elem, Key and Fields all go through Resolve, so whichever is called first runs the links.
const Type* Type::Elem() const {
  Resolve();
  return elem_;
}

const Type* Type::Key() const {
  Resolve();
  return key_;
}

const std::vector<Field>& Type::Fields() const {
  Resolve();
  return fields_;
}

// On failure compare_exchange loads the current slot into `expected`. Racing callers therefore all
// get the first winner's pointer, and a loser's `data` is not kept.
const void* Type::SetPrinterData(const void* data) const {
  const void* expected = nullptr;
  if (printer_data_.compare_exchange_strong(expected, data, std::memory_order_acq_rel)) return data;
  return expected;
}

// Fast path without the lock. The relaxed re-check under the mutex is ordered by the mutex itself.
// elem_ is set directly rather than through links, so Resolve leaves it alone. It must be written
// before the release store publishes the new type.
const Type* PtrTo(const Type* t) {
  if (const Type* p = t->ptr_to_.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> lock(PtrTypesMutex());
  if (const Type* p = t->ptr_to_.load(std::memory_order_relaxed)) return p;
  TypeOps ops;
  ops.deref = &RawDeref;
  ops.is_nil = &RawIsNil;
  ops.equal = &RawEqual;
  TypeLinks links;
  links.name = &internal::PtrName;
  // Pointer types live as long as the process, like every other type.
  auto* p = new Type(Kind::Ptr, sizeof(void*), "", ops, links, 0, /*direct=*/true);
  p->elem_ = t;
  t->ptr_to_.store(p, std::memory_order_release);
  return p;
}

// ---- names -----------------------------------------------------------------

namespace internal {

// Names of composite types, each built from resolved related types. For example, Len 4 with
// element uint8 gives "[4]uint8"; key string with element int gives "map[string]int"; element int
// gives "chan int".
std::string SliceName(const Type& t) {
  return "[]" + t.Elem()->String();
}

std::string ArrayName(const Type& t) {
  std::string s = "[";
  s += std::to_string(t.Len());
  s += ']';
  s += t.Elem()->String();
  return s;
}

std::string PtrName(const Type& t) {
  return "*" + t.Elem()->String();
}

std::string MapName(const Type& t) {
  return "map[" + t.Key()->String() + "]" + t.Elem()->String();
}

std::string ChanName(const Type& t) {
  return "chan " + t.Elem()->String();
}

// Parameters are joined by ", " and the result follows a space. Params {int, string} with result
// bool give "func(int, string) bool"; no params and a null result give "func()".
std::string FuncName(const std::vector<const Type*>& params, const Type* result) {
  std::string s = "func(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != 0) s += ", ";
    s += params[i]->String();
  }
  s += ")";
  if (result != nullptr) {
    s += " ";
    s += result->String();
  }
  return s;
}

// Size is in bytes. Any size other than 1, 2 or 4, 8 included, takes the 64-bit name.
std::string_view BuiltinIntName(std::size_t size, bool is_signed) {
  switch (size) {
    case 1:
      return is_signed ? "int8" : "uint8";
    case 2:
      return is_signed ? "int16" : "uint16";
    case 4:
      return is_signed ? "int32" : "uint32";
    default:
      return is_signed ? "int64" : "uint64";
  }
}

// Same size mapping as BuiltinIntName, giving kinds instead of names.
Kind IntKind(std::size_t size, bool is_signed) {
  switch (size) {
    case 1:
      return is_signed ? Kind::Int8 : Kind::Uint8;
    case 2:
      return is_signed ? Kind::Int16 : Kind::Uint16;
    case 4:
      return is_signed ? Kind::Int32 : Kind::Uint32;
    default:
      return is_signed ? Kind::Int64 : Kind::Uint64;
  }
}

// Makes, once per base under a mutex, a type with the base's kind, size, name and ops but no links
// (so no element, key or fields). It is marked direct, so a handle keeps the value in its data
// word.
const Type* LoadedType(const Type* base) {
  static std::mutex mu;
  // Kept, like the types it holds, for the whole life of the process.
  static auto& loaded = *new std::unordered_map<const Type*, const Type*>();
  std::lock_guard<std::mutex> lock(mu);
  // operator[] inserts a null entry for a new base; the null check below then decides creation.
  const Type*& t = loaded[base];
  // Loaded types live as long as the process, like every other type.
  if (t == nullptr) {
    t = new Type(base->kind(), base->size(), base->String(), base->ops(), {}, 0, /*direct=*/true);
  }
  return t;
}

// Only rep "int64" with a listed ratio gets a short name: 60/1 gives "chrono.minutes". Anything
// else takes the general form, for example rep "int32" with 1/1000 gives
// "chrono.duration[int32,1/1000]".
std::string DurationName(std::string_view rep, std::intmax_t num, std::intmax_t den) {
  struct Unit {
    std::intmax_t num, den;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1, 1'000'000'000, "nanoseconds"},
      {1, 1'000'000, "microseconds"},
      {1, 1'000, "milliseconds"},
      {1, 1, "seconds"},
      {60, 1, "minutes"},
      {3600, 1, "hours"},
      {86400, 1, "days"},
      {604800, 1, "weeks"},
      {2629746, 1, "months"},
      {31556952, 1, "years"},
  };
  if (rep == "int64") {
    for (const Unit& u : kUnits) {
      if (u.num == num && u.den == den) return std::string("chrono.") + u.name;
    }
  }
  return "chrono.duration[" + std::string(rep) + "," + std::to_string(num) + "/" +
         std::to_string(den) + "]";
}

namespace {

// Writes v/10^prec with its trailing zeros (and then the point) dropped, at
// the end of buf[0, w); returns the new end. Go's fmtFrac.
std::size_t FormatFraction(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  // `v` is consumed by prec digits through the reference, so afterwards it holds the integer part.
  // Example: v=1500, prec 3 skips two zeros, writes "5", then ".", leaving v=1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Writes decimal digits right to left; zero writes a single '0'.
std::size_t FormatInteger(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Set by SetTimeText; while null, TimeText falls back to seconds since the epoch.
std::string (*timeText)(std::int64_t, std::int64_t) = nullptr;

}  // namespace

// Text is built backwards from the end of buf. Negation is done in unsigned arithmetic, so the
// most negative int64 gives 2^63 without overflow. Example: 3,723,500,000,000 yields ".5" and
// u=3723, then "3.5s", then u=62 gives "2m3.5s", then u=1 gives "1h2m3.5s".
std::string DurationText(std::int64_t d) {
  // Go's time.Duration.String.
  char buf[32];
  std::size_t w = sizeof buf;
  const bool neg = d < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  if (u < 1'000'000'000) {
    // Less than a second: a smaller unit, so that there is a leading digit.
    int prec = 0;
    buf[--w] = 's';
    // Reserves the slot for the unit letter; the micro sign, being two bytes, takes one more
    // below.
    --w;
    // Zero returns early, so the 's' already written is unused.
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1'000'000) {
      // Example: 1500 takes this branch and gives "1.5µs".
      prec = 3;
      // U+00B5 MICRO SIGN, as two bytes.
      --w;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInteger(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatInteger(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInteger(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInteger(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

void SetTimeText(std::string (*text)(std::int64_t sec, std::int64_t nsec)) {
  timeText = text;
}

// The fallback pads nsec to nine digits by adding 1e9 and dropping the leading "1". sec=5 with
// nsec=250000000 gives "250000000", trimmed to "25", then "5.25 s since 1970-01-01 UTC".
std::string TimeText(std::int64_t sec, std::int64_t nsec) {
  if (timeText != nullptr) return timeText(sec, nsec);
  // Without the time facility: seconds since the Unix epoch.
  std::string s = std::to_string(sec);
  if (nsec != 0) {
    std::string frac = std::to_string(nsec + 1'000'000'000).substr(1);
    while (frac.back() == '0')
      frac.pop_back();
    s += "." + frac;
  }
  return s + " s since 1970-01-01 UTC";
}

// Runs `put` against a string stream and returns what it wrote.
std::string StreamText(void (*put)(std::ostream&, const void*), const void* p) {
  std::ostringstream os;
  put(os, p);
  return std::move(os).str();
}

// Caches one demangled text per mangled name. The returned view stays valid because unordered_map
// nodes keep their addresses across rehashing and the map is never destroyed. If demangling fails,
// the mangled text is kept. free on a null result does nothing.
std::string_view DemangledName(const char* mangled) {
  static std::mutex mu;
  // Never destroyed: the names are handed out for the life of the process.
  static auto* const names = new std::unordered_map<std::string, std::string>;
  std::lock_guard<std::mutex> lock(mu);
  auto [it, added] = names->try_emplace(mangled);
  if (added) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    it->second = status == 0 && readable != nullptr ? readable : mangled;
    std::free(readable);
  }
  return it->second;
}

// One Struct-kind Type of size 0, with no ops or links, per C++ type, named by its demangled name.
// DemangledName takes its own lock before mu is taken, so the two locks never nest.
const Type* OpaqueType(const std::type_info& t) {
  static std::mutex mu;
  // Never destroyed: like every Type, these live as long as the process,
  // and so does what a printer keeps in them.
  static auto* const types = new std::unordered_map<std::type_index, std::unique_ptr<Type>>;
  const std::string_view name = DemangledName(t.name());
  std::lock_guard<std::mutex> lock(mu);
  std::unique_ptr<Type>& type = (*types)[std::type_index(t)];
  if (type == nullptr) type = std::make_unique<Type>(Kind::Struct, 0, name, TypeOps{}, TypeLinks{});
  return type.get();
}

// Arguments are joined by commas without spaces, unlike FuncName. "pair" with int and string gives
// "pair[int,string]"; no arguments gives "pair[]".
std::string GenericName(std::string_view name, const std::vector<const Type*>& args) {
  std::string s(name);
  s += '[';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) s += ',';
    s += args[i]->String();
  }
  s += ']';
  return s;
}

// Requires i < kMaxTupleSize; there is no bounds check. The views point at static literals and
// never dangle.
std::string_view PositionName(std::size_t i) {
  static constexpr std::string_view kNames[kMaxTupleSize] = {
      "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12",
      "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25",
      "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38",
      "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50", "51",
      "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63"};
  return kNames[i];
}

// Raised by CallMethod when a method is reached through a null pointer.
void ThrowNilDereference() {
  throw std::runtime_error("runtime error: invalid memory address or nil pointer dereference");
}

}  // namespace internal

// ---- Value -----------------------------------------------------------------

Value Value::Of(AnyRef a) {
  // The absent value becomes the invalid handle, whose type and flag are both zero.
  if (a.type == nullptr) return {};
  std::uintptr_t flag = static_cast<std::uintptr_t>(a.type->kind());
  // A direct type's word is the value itself, so only other types get the indirect mark. No
  // addressable mark is set.
  if (!a.type->Direct()) flag |= kFlagIndir;
  return Value(a.type, a.word, flag);
}

// Arrays take their fixed length from the type and strings measure their text; kinds not listed
// give 0.
std::size_t Value::Len() const {
  switch (kind()) {
    case Kind::Array:
      return typ_->Len();
    case Kind::String:
      return typ_->ops().str(storage()).size();
    case Kind::Slice:
    case Kind::Map:
    case Kind::Chan:
      return typ_->ops().len(storage());
    default:
      return 0;
  }
}

std::size_t Value::Cap() const {
  switch (kind()) {
    case Kind::Array:
      return typ_->Len();
    case Kind::Slice:
    case Kind::Chan:
      return typ_->ops().cap(storage());
    default:
      return 0;
  }
}

// Without constant-time `index`, every element's storage is gathered just to pick entry i. Index
// has no bounds check.
Value Value::Index(std::size_t i) const {
  const auto index = typ_->ops().index;
  return ElementAt(index != nullptr ? index(storage(), i) : ElementStorage()[i]);
}

// The element inherits read-only marks. Slice elements are always addressable; array elements only
// when the array is.
Value Value::ElementAt(void* p) const {
  const Type* et = typ_->Elem();
  std::uintptr_t fl = (flag_ & kFlagRO) | kFlagIndir | static_cast<std::uintptr_t>(et->kind());
  if (kind() == Kind::Slice || (flag_ & kFlagAddr) != 0) fl |= kFlagAddr;
  return Value(et, p, fl);
}

// Only valid for types with ops.elements; Len() sizes the reservation.
std::vector<void*> Value::ElementStorage() const {
  std::vector<void*> out;
  out.reserve(Len());
  typ_->ops().elements(storage(), out);
  return out;
}

std::size_t Value::NumField() const {
  return typ_->Fields().size();
}

// Keys carry the map's read-only marks but are never addressable.
std::vector<Value> Value::MapKeys() const {
  std::vector<void*> keys;
  typ_->ops().map_keys(storage(), keys);
  const Type* kt = typ_->Key();
  std::uintptr_t fl = (flag_ & kFlagRO) | kFlagIndir | static_cast<std::uintptr_t>(kt->kind());
  std::vector<Value> out;
  out.reserve(keys.size());
  for (void* k : keys)
    out.emplace_back(kt, k, fl);
  return out;
}

// key.storage() also works for a direct key, as it then points at the handle's data word. The
// result is not addressable.
Value Value::MapIndex(const Value& key) const {
  void* v = typ_->ops().map_lookup(storage(), key.storage());
  if (v == nullptr) return {};
  const Type* vt = typ_->Elem();
  return Value(vt, v, (flag_ & kFlagRO) | kFlagIndir | static_cast<std::uintptr_t>(vt->kind()));
}

// An interface's held value keeps this handle's read-only marks and is not addressable. A
// pointer's target is addressable. For a direct pointer, storage() is the data word, which
// RawDeref reads.
Value Value::Elem() const {
  if (kind() == Kind::Interface) {
    AnyRef held = typ_->ops().held(storage());
    if (!held) return {};
    Value v = Of(held);
    v.flag_ |= flag_ & kFlagRO;
    return v;
  }
  void* target = typ_->ops().deref(storage());
  if (target == nullptr) return {};
  const Type* et = typ_->Elem();
  return Value(
      et, target,
      (flag_ & kFlagRO) | kFlagIndir | kFlagAddr | static_cast<std::uintptr_t>(et->kind()));
}

// Kinds without an is_nil slot report false.
bool Value::IsNil() const {
  const auto& ops = typ_->ops();
  return ops.is_nil != nullptr && ops.is_nil(storage());
}

std::uintptr_t Value::Pointer() const {
  switch (kind()) {
    case Kind::Ptr:
      return reinterpret_cast<std::uintptr_t>(typ_->ops().deref(storage()));
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      return typ_->ops().address(storage());
    default:
      return 0;
  }
}

bool Value::Bool() const {
  return Load<bool>(storage());
}

// Width comes from the type's size and the result is sign-extended; sizes other than 1, 2 and 4
// read eight bytes.
std::int64_t Value::Int() const {
  const void* p = storage();
  switch (typ_->size()) {
    case 1:
      return Load<std::int8_t>(p);
    case 2:
      return Load<std::int16_t>(p);
    case 4:
      return Load<std::int32_t>(p);
    default:
      return Load<std::int64_t>(p);
  }
}

// Same width rule as Int, zero-extended.
std::uint64_t Value::Uint() const {
  const void* p = storage();
  switch (typ_->size()) {
    case 1:
      return Load<std::uint8_t>(p);
    case 2:
      return Load<std::uint16_t>(p);
    case 4:
      return Load<std::uint32_t>(p);
    default:
      return Load<std::uint64_t>(p);
  }
}

double Value::Float() const {
  if (kind() == Kind::Float32) return static_cast<double>(Load<float>(storage()));
  // A long double wider than a double is read whole and rounded.
  if (typ_->size() == sizeof(long double) && sizeof(long double) != sizeof(double))
    return static_cast<double>(Load<long double>(storage()));
  return Load<double>(storage());
}

std::complex<double> Value::Complex() const {
  if (kind() == Kind::Complex64) {
    auto c = Load<std::complex<float>>(storage());
    return {static_cast<double>(c.real()), static_cast<double>(c.imag())};
  }
  return Load<std::complex<double>>(storage());
}

std::string_view Value::Str() const {
  return typ_->ops().str(storage());
}

// Integers keep their low 8 bits: 300 gives 44 and -1 gives 255. A float truncates toward zero
// first, so 3.9 gives 3.
std::uint8_t Value::ConvertToByte() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return static_cast<std::uint8_t>(Int());
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      return static_cast<std::uint8_t>(Uint());
    case Kind::Float32:
    case Kind::Float64: {
      double f = Float();
      // Out-of-range conversions have no defined result; keep them defined.
      if (!(f > -9.3e18 && f < 9.3e18)) return 0;
      return static_cast<std::uint8_t>(static_cast<std::int64_t>(f));
    }
    default:
      return 0;
  }
}

// A direct type reached through storage, such as a pointer field, has the address of the pointer
// in ptr_. Loading it makes the word the pointer itself, as AnyRef requires. Otherwise ptr_ is
// already the storage address or the direct value.
AnyRef Value::Interface() const {
  if (kind() == Kind::Interface) return typ_->ops().held(storage());
  // A value of dynamic type holds a plain pointer itself, not its address.
  if (typ_->Direct() && (flag_ & kFlagIndir) != 0) return {typ_, *static_cast<void**>(ptr_)};
  return {typ_, ptr_};
}

// The *T handle is direct, so its data word is this value's storage address without the indirect
// mark. It keeps read-only marks and drops addressability.
Value Value::Addr() const {
  return Value(PtrTo(typ_), ptr_, (flag_ & kFlagRO) | static_cast<std::uintptr_t>(Kind::Ptr));
}

std::string Value::Describe() const {
  if (!IsValid()) return "<invalid Value>";
  return "<" + typ_->String() + " Value>";
}

// The storage is the characters themselves, so str measures up to the terminating NUL. One shared
// type is made on first call; the captureless lambda converts to the function pointer the slot
// holds.
AnyRef CharsRef(const char* chars) {
  TypeOps ops;
  ops.str = [](const void* p) { return std::string_view(static_cast<const char*>(p)); };
  // Never destroyed, like every other type.
  static const Type& chars_type = *new Type(Kind::String, 0, "string", ops, {});
  return {&chars_type, const_cast<char*>(chars)};
}

// Carries neither read-only nor addressable marks.
Value NewAt(const Type* t, void* address) {
  return Value(PtrTo(t), address, static_cast<std::uintptr_t>(Kind::Ptr));
}

// ---- methods -----------------------------------------------------------------

namespace {

// The receiver type and storage through which a method of `v` is reached.
struct Receiver {
  const Type* type;
  void* storage;  // null for a method reached through a null pointer
};

bool PointerType(const Type* t) {
  return t->kind() == Kind::Ptr;
}

// Through a pointer, the receiver is the target type. A direct pointer's word is the address; a
// non-direct pointer goes through deref. A null pointer gives null storage.
Receiver ReceiverOf(AnyRef v) {
  if (PointerType(v.type)) {
    void* target = v.type->Direct() ? v.word : v.type->ops().deref(v.word);
    return {v.type->Elem(), target};
  }
  return {v.type, v.word};
}

}  // namespace

// A pointer to a pointer has no methods. *T with only a reference String method reports true,
// while a plain T value with only that method reports false.
bool HasMethod(AnyRef v, Method m) {
  if (!v) return false;
  if (PointerType(v.type)) {
    const Type* e = v.type->Elem();
    return e->kind() != Kind::Ptr && (e->HasValueMethod(m) || e->HasRefMethod(m));
  }
  return v.type->HasValueMethod(m);
}

// Requires HasMethod(v, m): the value form is preferred, else the reference form is called.
std::string CallMethod(AnyRef v, Method m) {
  Receiver r = ReceiverOf(v);
  if (r.storage == nullptr) internal::ThrowNilDereference();
  const TypeOps& ops = r.type->ops();
  if (m == Method::Error) {
    return ops.error_value != nullptr ? ops.error_value(r.storage) : ops.error_ref(r.storage);
  }
  return ops.string_value != nullptr ? ops.string_value(r.storage) : ops.string_ref(r.storage);
}

// Same type means the same Type object. Two absent values are equal, and direct values compare
// their addresses. Floats use ==, so NaN is unequal to itself and 0.0 equals -0.0. Integers
// compare bytes. Other kinds without an `equal` slot are unequal.
bool Equal(AnyRef a, AnyRef b) {
  if (a.type != b.type) return false;
  if (a.type == nullptr) return true;
  if (a.type->Direct()) return a.word == b.word;
  const auto eq = a.type->ops().equal;
  if (eq != nullptr) return eq(a.word, b.word);
  // Scalars compare by their bits.
  switch (a.type->kind()) {
    case Kind::Float32:
      return Load<float>(a.word) == Load<float>(b.word);
    case Kind::Float64:
      return Load<double>(a.word) == Load<double>(b.word);
    case Kind::Complex64:
      return Load<std::complex<float>>(a.word) == Load<std::complex<float>>(b.word);
    case Kind::Complex128:
      return Load<std::complex<double>>(a.word) == Load<std::complex<double>>(b.word);
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
      return std::memcmp(a.word, b.word, a.type->size()) == 0;
    default:
      return false;
  }
}

// ---- types by their C++ type ----------------------------------------------------------

namespace {

// Lookups take the shared side of mu; registration takes it exclusively.
struct TypeRegistry {
  std::shared_mutex mu;
  std::unordered_map<std::type_index, const Type*> types;
  std::unordered_map<std::type_index, MethodText> methods;
};

// A reference to a heap object that is never deleted, so no destructor runs at exit.
TypeRegistry& Registry() {
  // Never destroyed: types are looked up as long as values are printed,
  // also by static destructors and exit handlers.
  static TypeRegistry& r = *new TypeRegistry;
  return r;
}

}  // namespace

namespace internal {

// emplace keeps the first registration for a C++ type and ignores later ones; RegisterMethodText
// does the same.
void RegisterType(const std::type_info& cpp, const Type* type) {
  TypeRegistry& r = Registry();
  std::unique_lock lock(r.mu);
  r.types.emplace(cpp, type);
}

void RegisterMethodText(const std::type_info& type, std::string (*text)(void* object)) {
  TypeRegistry& r = Registry();
  std::unique_lock lock(r.mu);
  r.methods.emplace(type, text);
}

}  // namespace internal

const Type* FindType(const std::type_info& t) {
  TypeRegistry& r = Registry();
  std::shared_lock lock(r.mu);
  auto it = r.types.find(t);
  return it == r.types.end() ? nullptr : it->second;
}

MethodText FindMethodText(const std::type_info& t) {
  TypeRegistry& r = Registry();
  std::shared_lock lock(r.mu);
  auto it = r.methods.find(t);
  return it == r.methods.end() ? nullptr : it->second;
}

// Empty text when v_ has no value; otherwise the Error method through CallMethod, which throws for
// a null pointer receiver.
std::string error::Error() const {
  if (!v_.has_value()) return {};
  return CallMethod(v_.ref(), Method::Error);
}

}  // namespace reflect
