/*
 * Defines the functions the fault report tests throw or crash from. Each is marked noinline,
 * except InlinedThrow, which is always_inline, so each keeps a frame of its own. Each `k...Line`
 * constant is computed from `__LINE__` plus an offset, so it names the line of the throw or call
 * below it even when lines move. The tests compare report frames with these constants.
 */
#include "probes.h"

#include <sys/mman.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

// The offset is 2 because the throw sits two lines below this constant.
const int kGlobalThrowLine = __LINE__ + 2;
[[gnu::noinline]] void GlobalThrow() {
  throw std::runtime_error("global");
}

namespace fault_probe {

const int kRuntimeErrorLine = __LINE__ + 2;
[[gnu::noinline]] void ThrowRuntimeError(const std::string& what) {
  throw std::runtime_error(what);
}

const int kCallThrowRuntimeErrorLine = __LINE__ + 2;
[[gnu::noinline]] void CallThrowRuntimeError() {
  ThrowRuntimeError("called");
}

const int kLogicErrorLine = __LINE__ + 2;
[[gnu::noinline]] void ThrowLogicError() {
  throw std::logic_error("logic");
}

const int kExplodeLine = __LINE__ + 2;
[[gnu::noinline]] void Widget::Explode() const {
  throw Failure();
}

// Both constants use +3 because they are declared one line apart: the first names the throw at
// depth 0 and the second names the recursive call on the next line.
const int kRecursionThrowLine = __LINE__ + 3;
const int kRecursionCallLine = __LINE__ + 3;
[[gnu::noinline]] int RecurseThenThrow(int depth) {
  if (depth == 0) throw std::runtime_error("bottom");
  return RecurseThenThrow(depth - 1) + 1;
}

const int kInlinedThrowLine = __LINE__ + 2;
// always_inline merges this body into CallInlinedThrow, so one machine frame has to yield two
// report frames.
[[gnu::always_inline]] inline void InlinedThrow() {
  throw std::logic_error("inlined");
}

const int kInlinedCallLine = __LINE__ + 2;
[[gnu::noinline]] void CallInlinedThrow() {
  InlinedThrow();
}

[[gnu::noinline]] int CallVectorAt() {
  std::vector<int> empty;
  return empty.at(1);
}

[[gnu::noinline]] void WriteToProtectedPage() {
  // A PROT_NONE page allows no access, so the write below faults; failing to map aborts rather
  // than write through MAP_FAILED.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  *static_cast<volatile int*>(page) = 1;
}

[[gnu::noinline]] int OverflowStack(int depth) {
  // The 4096-byte volatile pad at each level uses up the stack fast, and volatile keeps the
  // compiler from dropping it.
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: depth only grows
  // Adding pad[0] after the call keeps the recursion from being turned into a loop as a tail call.
  return OverflowStack(depth + 1) + pad[0];
}

[[gnu::noinline]] void CallAbort() {
  std::abort();
}

}  // namespace fault_probe
