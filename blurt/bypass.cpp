// Access to values behind non-public fields, through the handle's layout.
//
// A handle reached through a non-public field refuses its dynamic value, so
// neither its methods nor its bytes can be had through it. The printer only
// reads; it rebuilds an equivalent handle that carries no read-only mark by
// reading the handle's own words.
#include <cstring>

#include "blurt/internal/common.h"

namespace blurt::internal {

std::uintptr_t offsetPtr = sizeof(void*);
std::uintptr_t offsetFlag = 2 * sizeof(void*);
std::uintptr_t flagKindWidth = 5;
std::uintptr_t flagKindShift = 0;  // set at start-up from flagKindWidth
std::uintptr_t flagIndir = 1u << 1;

namespace {

std::uintptr_t readWord(const void* base, std::uintptr_t offset) {
  std::uintptr_t w;
  std::memcpy(&w, static_cast<const char*>(base) + offset, sizeof w);
  return w;
}

}  // namespace

reflect::Value unsafeReflectValue(const reflect::Value& v, reflect::Value& keep) {
  keep = v;
  const reflect::Type* t = v.type();
  std::uintptr_t flag = readWord(&keep, offsetFlag);
  void* p = reinterpret_cast<char*>(&keep) + offsetPtr;
  if ((flag & flagIndir) != 0) {
    // The data word holds the address of the storage: read it as a *T.
    return reflect::NewAt(reflect::PtrTo(t), p).Elem().Elem();
  }
  // The data word holds the value itself.
  return reflect::NewAt(t, p).Elem();
}

void probeLayout() {
  int probe = 0xf00;  // the "int" kind
  reflect::Value v = reflect::Value::Of(reflect::Ref(probe));
  std::uintptr_t flag = readWord(&v, offsetFlag);
  std::uintptr_t kind = (flag >> flagKindShift) & ((std::uintptr_t{1} << flagKindWidth) - 1);
  if (kind == static_cast<std::uintptr_t>(reflect::Kind::Int)) return;
  flagIndir = 1u << 6;
  if ((flag & flagIndir) != 0) return;
  flagIndir = 1u << 7;
}

}  // namespace blurt::internal
