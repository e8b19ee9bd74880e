#include "textbase/cpu.h"

#include <gtest/gtest.h>

namespace textbase {
namespace {

#if defined(TEXTBASE_X86_DISPATCH)
// The C library's record of the processor and the processor's own answer
// (the compiler's probe, which asks it with CPUID) agree on every set the
// code paths are chosen by.
TEST(CpuFeaturesTest, AgreeWithTheProcessorsOwnAnswer) {
  __builtin_cpu_init();
  const struct {
    const char* name;
    CpuFeature feature;
    bool has;
  } cases[] = {
      {"ssse3", kSsse3, __builtin_cpu_supports("ssse3") != 0},
      {"avx2", kAvx2, __builtin_cpu_supports("avx2") != 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((DetectCpuFeatures() & c.feature) != 0, c.has);
    EXPECT_EQ((CpuFeatures() & c.feature) != 0, c.has);
  }
}
#else
TEST(CpuFeaturesTest, NoneWithoutPathsChosenAtRunTime) {
  EXPECT_EQ(DetectCpuFeatures(), 0u);
}
#endif

}  // namespace
}  // namespace textbase
