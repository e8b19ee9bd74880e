// Stack capture for fault reports: the throw hook's per-thread records and
// the raw stack walks used by it and by the crash handler.
#ifndef FAULT_INTERNAL_CAPTURE_H_
#define FAULT_INTERNAL_CAPTURE_H_

#include <cstdint>
#include <typeinfo>

#include "fault/fault.h"

namespace fault::internal {

// Addresses of one captured stack, innermost first. Each address points into
// the call instruction of its frame (a return address minus one), or at the
// interrupted instruction for the frame a signal interrupted, so it can be
// looked up as it is.
struct StackCapture {
  int count = 0;
  std::uintptr_t pcs[maxFaultFrames] = {};
};

// Copies into `out` the addresses recorded on this thread when the object at
// `object`, of type `type`, was thrown. Returns false (and leaves `out` empty)
// when this thread holds no record of that throw.
bool FindThrowCapture(const void* object, const std::type_info& type, StackCapture* out) noexcept;

// Captures the stack of the caller of `CaptureStack`, innermost first, skipping
// the `skip` innermost frames of the caller's own stack (0: the caller's frame
// is the first). Does not allocate.
void CaptureStack(int skip, StackCapture* out) noexcept;

// Captures, from inside a signal handler, the stack of the code that the
// signal interrupted, starting at the interrupted frame. Does not allocate.
void CaptureInterruptedStack(StackCapture* out) noexcept;

}  // namespace fault::internal

#endif  // FAULT_INTERNAL_CAPTURE_H_
