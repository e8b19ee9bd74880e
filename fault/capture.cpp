// The throw hook and the stack walks.
//
// How the hook gets between `throw` and the C++ runtime, in both ways of
// linking libstdc++:
//   - The `fault` target links with --wrap=__cxa_throw, so every call of the
//     throw entry point in the objects of the executable, and in a statically
//     linked libstdc++, reaches __wrap___cxa_throw; the real entry point is
//     then __real___cxa_throw.
//   - A shared libstdc++ throws from inside itself (std::vector::at, the
//     stream and string functions) through its own exported __cxa_throw,
//     which --wrap cannot reach. For those this file defines __cxa_throw as a
//     weak symbol of the executable, which the dynamic linker prefers to the
//     library's; it finds the library's own with dlsym(RTLD_NEXT).
// With a static libstdc++ the weak definition loses against the library's
// strong one (the `fault` target makes the linker pull it in through an
// undefined reference to __cxa_rethrow, which lives in the same object), and
// __real___cxa_throw is the library's entry point. When the weak definition
// won, __real___cxa_throw is that definition itself, so comparing the two
// tells at run time which way the program was linked.
#include "fault/internal/capture.h"

#include <dlfcn.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KD_FAULT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KD_FAULT_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KD_FAULT_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace fault::internal {
namespace {

// How many recent throws each thread remembers.
constexpr unsigned kThrowRecords = 16;

struct ThrowRecord {
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  StackCapture stack;
};

struct ThrowRecords {
  ThrowRecord records[kThrowRecords];
  unsigned next = 0;
};

// Constant-initialised, so reaching it never runs a constructor or allocates.
constinit thread_local ThrowRecords t_throws;

struct Walk {
  StackCapture* out;
  int skip;                    // frames still to skip
  bool wait_for_signal;        // skip frames up to the first one a signal interrupted
  std::uintptr_t wait_for_ip;  // if not 0, skip frames up to the one with this address
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  int before_insn = 0;
  auto ip = static_cast<std::uintptr_t>(_Unwind_GetIPInfo(context, &before_insn));
  if (ip == 0) return _URC_END_OF_STACK;
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  if (walk->wait_for_signal) {
    if (before_insn == 0) return _URC_NO_REASON;
    walk->wait_for_signal = false;
  }
  if (walk->wait_for_ip != 0) {
    if (ip != walk->wait_for_ip) return _URC_NO_REASON;
    walk->wait_for_ip = 0;
  }
  StackCapture& out = *walk->out;
  out.pcs[out.count++] = before_insn != 0 ? ip : ip - 1;
  return out.count == maxFaultFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Records the stack of the code that threw `object`, starting at the frame
// that returns to `thrower` (the return address of the hook's own call).
// Should that frame not be found, the innermost frames skipped are those of
// this function and the hook.
[[gnu::noinline]] void RecordThrow(void* object, std::type_info* type,
                                   std::uintptr_t thrower) noexcept {
  ThrowRecords& throws = t_throws;
  ThrowRecord& record = throws.records[throws.next % kThrowRecords];
  ++throws.next;
  record.object = nullptr;
  record.type = nullptr;
  record.stack.count = 0;
  Walk walk{&record.stack, 0, false, thrower};
  _Unwind_Backtrace(&CollectFrame, &walk);
  if (record.stack.count == 0) {
    walk = Walk{&record.stack, 2, false, 0};
    _Unwind_Backtrace(&CollectFrame, &walk);
  }
  record.type = type;
  record.object = object;
}

}  // namespace

bool FindThrowCapture(const void* object, const std::type_info& type, StackCapture* out) noexcept {
  out->count = 0;
  if (object == nullptr) return false;
  const ThrowRecords& throws = t_throws;
  for (unsigned age = 1; age <= kThrowRecords; ++age) {
    const ThrowRecord& record = throws.records[(throws.next - age) % kThrowRecords];
    if (record.object == object && record.type != nullptr && *record.type == type) {
      *out = record.stack;
      return true;
    }
  }
  return false;
}

[[gnu::noinline]] void CaptureStack(int skip, StackCapture* out) noexcept {
  out->count = 0;
  Walk walk{out, skip + 1, false, 0};  // + 1: this function's own frame
  _Unwind_Backtrace(&CollectFrame, &walk);
}

[[gnu::noinline]] void CaptureInterruptedStack(StackCapture* out) noexcept {
  out->count = 0;
  Walk walk{out, 1, true, 0};
  _Unwind_Backtrace(&CollectFrame, &walk);
  if (out->count == 0) {
    // The unwinder did not mark the interrupted frame; give everything
    // outside this function rather than nothing.
    walk = Walk{out, 1, false, 0};
    _Unwind_Backtrace(&CollectFrame, &walk);
  }
}

}  // namespace fault::internal

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));
[[noreturn]] void kd_fault_interposed_cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*));
[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
    __attribute__((weak, alias("kd_fault_interposed_cxa_throw")));
}

namespace {

// Called just before the hook hands the exception on. The stack is about to
// be unwound; under AddressSanitizer its frames must lose their poisoned
// guard zones first, as the sanitizer's own hook of the throw entry point
// would do (with a static C++ runtime that one is not called).
void PrepareToLeave() {
#ifdef KD_FAULT_ADDRESS_SANITIZER
  __asan_handle_no_return();
#endif
}

[[noreturn]] void FailToThrow() {
  static constexpr char kText[] = "fault: cannot find the C++ runtime's throw entry point\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, kText, sizeof kText - 1);
  std::abort();
}

// Hands the exception to the next definition of the throw entry point after
// the executable's: the shared C++ runtime's (or a sanitizer's, which then
// calls the runtime's).
[[noreturn]] void ThrowThroughNextDefinition(void* object, std::type_info* type,
                                             void (*destroy)(void*)) {
  static std::atomic<ThrowFunction> next{nullptr};
  ThrowFunction real = next.load(std::memory_order_acquire);
  if (real == nullptr) {
    void* symbol = dlsym(RTLD_NEXT, "__cxa_throw");
    if (symbol == nullptr) FailToThrow();
    std::memcpy(&real, &symbol, sizeof real);
    next.store(real, std::memory_order_release);
  }
  PrepareToLeave();
  real(object, type, destroy);
  FailToThrow();
}

}  // namespace

// The two hooks. (Their code must stay different, or an optimiser may fold one
// into a call of the other, which adds a frame between thrower and capture.)
extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*)) {
  fault::internal::RecordThrow(object, type,
                               reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  // Read through a volatile, so that the compiler cannot decide the comparison
  // from the declarations alone: only the linker knows the answer.
  ThrowFunction volatile wrapped_real = &__real___cxa_throw;
  if (wrapped_real != &kd_fault_interposed_cxa_throw) {
    PrepareToLeave();
    wrapped_real(object, type, destroy);
  }
  ThrowThroughNextDefinition(object, type, destroy);
}

extern "C" [[noreturn]] void kd_fault_interposed_cxa_throw(void* object, std::type_info* type,
                                                           void (*destroy)(void*)) {
  fault::internal::RecordThrow(object, type,
                               reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  ThrowThroughNextDefinition(object, type, destroy);
}
