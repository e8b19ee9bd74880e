#include "textbase/cpu.h"

namespace textbase {

unsigned DetectCpuFeatures() noexcept {
  unsigned features = 0;
#if defined(TEXTBASE_X86_DISPATCH)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) features |= kSsse3;
  if (__builtin_cpu_supports("avx2")) features |= kAvx2;
#endif
  return features;
}

}  // namespace textbase
