// The one probe of the instruction sets of the processor running the
// process, for the code paths chosen at run time (functions built with a
// target attribute).
#ifndef TEXTBASE_CPU_H_
#define TEXTBASE_CPU_H_

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Defined where functions built for SSSE3 and AVX2 may be chosen at run time.
#define TEXTBASE_X86_DISPATCH 1
#endif

namespace textbase {

// The instruction sets chosen at run time, as bits of a feature set.
enum CpuFeature : unsigned {
  kSsse3 = 1u << 0,
  kAvx2 = 1u << 1,
};

// Asks the processor which of the CpuFeature sets it has; 0 where the
// build has no paths chosen at run time. Prefer CpuFeatures(), which asks
// once.
unsigned DetectCpuFeatures() noexcept;

// The CpuFeature sets of the processor running the process, asked once.
inline unsigned CpuFeatures() noexcept {
  static const unsigned features = DetectCpuFeatures();
  return features;
}

// Whether the processor has SSSE3.
inline bool HasSsse3() noexcept {
  return (CpuFeatures() & kSsse3) != 0;
}

// Whether the processor has AVX2.
inline bool HasAvx2() noexcept {
  return (CpuFeatures() & kAvx2) != 0;
}

}  // namespace textbase

#endif  // TEXTBASE_CPU_H_
