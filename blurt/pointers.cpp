// Following chains of pointers, with the addresses that make a cycle.
#include <vector>

#include "blurt/internal/common.h"

namespace blurt::internal {

pointerWalk walkPointers(const reflect::Value& v, pointerMap& pointers, std::intptr_t depth) {
  std::erase_if(pointers, [&](const auto& kv) { return kv.second >= depth; });
  pointerWalk w;
  w.ve = v;
  while (w.ve.kind() == reflect::Kind::Ptr) {
    if (w.ve.IsNil()) {
      w.nilFound = true;
      break;
    }
    std::uintptr_t addr = w.ve.Pointer();
    w.pointerChain.push_back(addr);
    // A value held inside the pointer's own storage (an optional's) shares
    // its address with what encloses it, and is no cycle.
    if (!w.ve.type()->ops().deref_inside) {
      if (pointers.contains(addr)) {
        w.cycleFound = true;
        break;
      }
      pointers[addr] = depth;
    }
    w.ve = w.ve.Elem();
    ++w.indirects;
    if (w.ve.kind() == reflect::Kind::Interface) {
      if (w.ve.IsNil()) {
        w.nilFound = true;
        break;
      }
      w.ve = w.ve.Elem();
    }
  }
  return w;
}

}  // namespace blurt::internal
