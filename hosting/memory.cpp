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
  // A batch's small texts are freed together at its end. Kept in fast bins,
  // uncoalesced, they are merged all at once by the next large request and
  // then handed out again through the slower general bins; freed straight
  // into the general bins (the per-thread cache still takes the most recent
  // ones first) they coalesce as they go, which is cheaper over a batch and
  // keeps no more memory.
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace hosting
