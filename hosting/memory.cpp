#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "hosting/hosting.h"

namespace hosting {

void TuneMemory() {
#if defined(__GLIBC__)
  // A payload reads into many megabytes of records and texts, all freed when
  // the invocation ends. By default glibc maps blocks above 128 KiB afresh
  // and hands a freed heap top back to the kernel, so every invocation would
  // fault its memory in again. Blocks up to the largest threshold glibc
  // takes come from the heap, and a freed top stays for the next invocation:
  // peak memory is unchanged, only kept.
  constexpr int kMapThreshold = 32 << 20;
  constexpr int kTrimThreshold = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // Memory kept is kept per allocation arena, and a call may run on any of
  // the server's threads; one arena keeps it once.
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace hosting
