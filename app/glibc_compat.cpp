// Linked into the deployment package's `bootstrap` only, which must run on
// glibc 2.34 (Amazon Linux 2023) although it is built against a newer one.
//
// The static C++ runtime and unwinder of the build reference two functions
// that glibc gained later; each is defined here, in the executable itself,
// so that the link resolves those references here and the binary records
// no need of the newer glibc:
//   - _dl_find_object (glibc 2.35): how the unwinder finds the unwind tables
//     of the code at an address; GCC 12's libgcc_eh relies on it alone once
//     it was built with it. Found here with dl_iterate_phdr, as unwinders
//     did before it existed. (dl_iterate_phdr takes the loader's lock, so an
//     unwind inside a crash handler can block if the crash happened while the
//     lock was held, as with older runtimes.)
//   - arc4random (glibc 2.36): referenced by std::random_device in the static
//     libstdc++, which the function never uses. Served by getrandom(2).
// Nothing else in the process sees these definitions: the executable does
// not export them, and glibc's own calls use its own.
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

struct FindRequest {
  std::uintptr_t pc;
  dl_find_object* result;
  bool found;
};

int findObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* req = static_cast<FindRequest*>(data);
  std::uintptr_t lo = UINTPTR_MAX;
  std::uintptr_t hi = 0;
  bool contains = false;
  const ElfW(Phdr)* eh_frame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
      std::uintptr_t end = start + ph.p_memsz;
      if (start < lo) lo = start;
      if (end > hi) hi = end;
      if (req->pc >= start && req->pc < end) contains = true;
    } else if (ph.p_type == DLFO_EH_SEGMENT_TYPE) {
      eh_frame = &ph;
    }
  }
  if (!contains) return 0;
  *req->result = dl_find_object{};
  req->result->dlfo_map_start = reinterpret_cast<void*>(lo);
  req->result->dlfo_map_end = reinterpret_cast<void*>(hi);
  req->result->dlfo_link_map = nullptr;  // not used by the unwinder
  req->result->dlfo_eh_frame =
      eh_frame != nullptr ? reinterpret_cast<void*>(info->dlpi_addr + eh_frame->p_vaddr) : nullptr;
  req->found = true;
  return 1;
}

}  // namespace

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
  FindRequest req{reinterpret_cast<std::uintptr_t>(address), result, false};
  ::dl_iterate_phdr(findObject, &req);
  return req.found ? 0 : -1;
}

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  for (;;) {
    ssize_t n = ::getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno != EINTR) std::abort();  // as glibc's own does
  }
}
