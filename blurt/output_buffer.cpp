// The output buffer's storage, kept per thread, and its large writes.
#include <cstring>
#include <memory>

#include "blurt/internal/common.h"

namespace blurt::internal {

namespace {

// Set when this thread's kept storage is destroyed: at the thread's end, and
// on the main thread at exit, before static destructors and exit handlers
// that may still dump; their buffers then keep nothing.
thread_local bool keptOutputStorageGone = false;

// The storage of the last output buffer on this thread, for the next one.
struct keptStorage {
  std::unique_ptr<char[]> storage;
  ~keptStorage() { keptOutputStorageGone = true; }
};
thread_local keptStorage keptOutputStorage;

}  // namespace

std::unique_ptr<char[]> OutputBuffer::TakeKeptStorage() {
  if (!keptOutputStorageGone && keptOutputStorage.storage) {
    return std::move(keptOutputStorage.storage);
  }
  return std::make_unique_for_overwrite<char[]>(kSize + kSlack);
}

void OutputBuffer::KeepStorage(std::unique_ptr<char[]> storage) {
  if (!keptOutputStorageGone && !keptOutputStorage.storage) {
    keptOutputStorage.storage = std::move(storage);
  }
}

void OutputBuffer::WriteLarge(std::string_view s) {
  Flush();
  if (s.size() >= kSize) {
    sink_.Write(s);
    return;
  }
  std::memcpy(buf_.get(), s.data(), s.size());
  used_ = s.size();
}

}  // namespace blurt::internal
