#include "textbase/cpu.h"

// glibc's header is written for C (it returns _Bool), which Clang does not
// take in C++; Clang builds ask the processor.
#if defined(TEXTBASE_X86_DISPATCH) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace textbase {

unsigned DetectCpuFeatures() noexcept {
  unsigned features = 0;
#if defined(TEXTBASE_X86_DISPATCH)
#if defined(CPU_FEATURE_ACTIVE)
  // What the C library found at start: it has asked the processor already
  // (its own string functions are chosen by it), and each CPUID instruction
  // asked again leaves the virtual machine for microseconds.
  if (CPU_FEATURE_ACTIVE(SSSE3)) features |= kSsse3;
  if (CPU_FEATURE_ACTIVE(AVX2)) features |= kAvx2;
#else
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) features |= kSsse3;
  if (__builtin_cpu_supports("avx2")) features |= kAvx2;
#endif
#endif
  return features;
}

}  // namespace textbase
