#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "hosting/hosting.h"

namespace hosting {

namespace {

#if defined(__GLIBC__)
// The heap grows by this much address space at a time. Nothing of it is
// touched until it is used; every page that is used stays in use.
constexpr std::size_t kHeapPad = std::size_t{64} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t heapEnd() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

// Makes the heap's free top at least kHeapPad long and asks the kernel for
// huge pages on it from the first huge page boundary up, so that the first
// invocation's megabytes of payload, records and text come in 2 MiB at a
// fault instead of 4 KiB (where the kernel gives none, nothing changes).
// The free top below the boundary is set aside: the heap hands out its top
// from the bottom up, and a block that began below the boundary would take
// its small pages one fault at a time.
void adviseHugePagesForHeap() {
  const std::uintptr_t start = heapEnd();
  mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
  // A block just beyond the free top makes the heap grow by the pad; freed,
  // it goes back into the top.
  void* block = std::malloc(mallinfo2().keepcost + 4096);
  const bool grown = block != nullptr && heapEnd() > start;
  std::free(block);
  if (!grown) return;  // the heap cannot grow here, or the block is not from it
  const std::uintptr_t end = heapEnd();
  // Pages below the heap's old end may have been touched (blocks used and
  // freed into the top), and a huge page is given only where no page of its
  // 2 MiB is there yet. Below the boundary, the last kSmallRoom bytes are
  // where the top begins: what the process allocates while it waits comes
  // in small pages (a huge page there would add 2 MiB to an idle process).
  // A larger room does not pay: on these machines a huge page costs as
  // much to fault in (2 MiB cleared) as about 70 small ones, and a batch of
  // 100 records that reaches one would take about 56 small ones instead.
  constexpr std::uintptr_t kSizeWord = sizeof(std::size_t);
  constexpr std::uintptr_t kHeader = 2 * kSizeWord;
  constexpr std::uintptr_t kSmallRoom = 256 << 10;
  const std::uintptr_t top = end - mallinfo2().keepcost;
  const std::uintptr_t from =
      (start + kSmallRoom + 4 * kHeader + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = end & ~(kHugePage - 1);
  if (to <= from ||
      madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) != 0) {
    return;
  }
  // The rest below the boundary is one block never touched nor freed, so
  // that the top's header (two words) ends kSmallRoom below the boundary
  // and its first block begins there. A block spans its size word and its
  // bytes, rounded up to 16 (the top and the boundary are so aligned). The
  // block is kept through a volatile, which the compiler may not leave out,
  // as it may an allocation nothing reads (and a block allocated and freed
  // unread).
  [[maybe_unused]] static void* volatile below_boundary;
  below_boundary = std::malloc(from - top - kSmallRoom - kHeader - kSizeWord);
}
#endif

}  // namespace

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
  adviseHugePagesForHeap();
#endif
}

}  // namespace hosting
