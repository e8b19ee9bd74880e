#include "textbase/print_nesting.h"

#include <pthread.h>

#include <cstddef>
#include <stdexcept>

namespace textbase {

namespace {

thread_local std::uintptr_t outer_frame = 0;   // of the outermost operation; 0 for none
thread_local std::uintptr_t stack_budget = 0;  // 0 until first needed

// Half of the calling thread's stack; 1 MiB when it cannot be told.
std::uintptr_t StackBudget() {
  std::size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? size / 2 : std::uintptr_t{1} << 20;
}

}  // namespace

PrintNesting::PrintNesting() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (outer_frame == 0) {
    outer_frame = frame;
    outermost_ = true;
    return;
  }
  if (outer_frame <= frame) return;
  if (stack_budget == 0) stack_budget = StackBudget();
  if (outer_frame - frame > stack_budget) {
    throw std::runtime_error("print operations nested too deeply");
  }
}

PrintNesting::~PrintNesting() noexcept {
  if (outermost_) outer_frame = 0;
}

}  // namespace textbase
