// The output buffer's storage, kept per thread, and its large writes.
#include <cstring>
#include <memory>

#include "blurt/internal/common.h"

namespace blurt::internal {

namespace {

// The storage of the last output buffer on this thread, for the next one.
thread_local std::unique_ptr<char[]> keptOutputStorage;

}  // namespace

std::unique_ptr<char[]> OutputBuffer::TakeKeptStorage() {
  if (keptOutputStorage) return std::move(keptOutputStorage);
  return std::make_unique_for_overwrite<char[]>(kSize + kSlack);
}

void OutputBuffer::KeepStorage(std::unique_ptr<char[]> storage) {
  if (!keptOutputStorage) keptOutputStorage = std::move(storage);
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
