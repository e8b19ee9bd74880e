/*
 * Keeps the one output mutex as a function-local static, and the errno of the first failed
 * standard-output write in an atomic.
 */
#include "textbase/output_lock.h"

#include <atomic>

namespace textbase {

std::mutex& StdoutBlockMutex() {
  static std::mutex m;
  return m;
}

namespace {
std::atomic<int> stdout_write_error{0};
}  // namespace

void NoteStdoutWriteError(int err) noexcept {
  int none = 0;
  // The exchange succeeds only while the stored value is 0, so later failures never replace the
  // first.
  stdout_write_error.compare_exchange_strong(none, err, std::memory_order_relaxed);
}

int StdoutWriteError() noexcept {
  return stdout_write_error.load(std::memory_order_relaxed);
}

}  // namespace textbase
