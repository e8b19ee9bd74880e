// The order maps print their keys in.
#include <algorithm>
#include <vector>

#include "printer.h"

namespace strfmt::internal {
namespace {

using reflect::Kind;
using reflect::Value;

int Sign(auto a, auto b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareFloat(double a, double b) {
  bool na = a != a, nb = b != b;
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  return Sign(a, b);
}

// The order of map keys: numbers, text and addresses by value, false before
// true, NaN first, records and arrays element by element, interface slots
// with nothing first and then by held type name and value.
int Compare(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return Sign(a.kind(), b.kind());
  Kind k = a.kind();
  if (IsIntKind(k)) return Sign(a.Int(), b.Int());
  if (IsUintKind(k)) return Sign(a.Uint(), b.Uint());
  switch (k) {
    case Kind::String:
      return a.Str().compare(b.Str()) < 0 ? -1 : (a.Str() == b.Str() ? 0 : 1);
    case Kind::Float32:
    case Kind::Float64:
      return CompareFloat(a.Float(), b.Float());
    case Kind::Complex64:
    case Kind::Complex128: {
      int c = CompareFloat(a.Complex().real(), b.Complex().real());
      return c != 0 ? c : CompareFloat(a.Complex().imag(), b.Complex().imag());
    }
    case Kind::Bool:
      return Sign(a.Bool(), b.Bool());
    case Kind::Ptr:
    case Kind::Chan:
    case Kind::Func:
    case Kind::UnsafePointer:
      return Sign(a.Pointer(), b.Pointer());
    case Kind::Struct:
      for (std::size_t i = 0; i < a.NumField(); ++i) {
        if (int c = Compare(a.Field(i), b.Field(i)); c != 0) return c;
      }
      return 0;
    case Kind::Array:
      for (std::size_t i = 0; i < a.Len(); ++i) {
        if (int c = Compare(a.Index(i), b.Index(i)); c != 0) return c;
      }
      return 0;
    case Kind::Interface: {
      bool na = a.IsNil(), nb = b.IsNil();
      if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
      Value ea = a.Elem(), eb = b.Elem();
      if (ea.type() != eb.type()) {
        int c = ea.type()->String().compare(eb.type()->String());
        return c != 0 ? Sign(c, 0) : Sign(ea.type(), eb.type());
      }
      return Compare(ea, eb);
    }
    default:
      return 0;
  }
}

}  // namespace

void SortMapKeys(std::vector<Value>& keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
}

}  // namespace strfmt::internal
