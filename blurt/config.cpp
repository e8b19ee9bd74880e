// The configuration record and the dump entry points.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "blurt/internal/common.h"

namespace blurt {

ConfigState Config;

namespace {

// Standard output through a buffer of its own, so that a dump costs a few
// system calls instead of one per token. Write errors are ignored.
class StdoutWriter final : public Writer {
 public:
  ~StdoutWriter() override { Flush(); }
  void Write(std::string_view s) override {
    if (s.size() > sizeof buf_ - used_) {
      Flush();
      if (s.size() >= sizeof buf_) {
        WriteAll(s);
        return;
      }
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void Flush() {
    WriteAll(std::string_view(buf_, used_));
    used_ = 0;
  }

 private:
  static void WriteAll(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  char buf_[64 * 1024];
  std::size_t used_ = 0;
};

// One dump call's output is one block on standard output.
std::mutex& stdoutMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void ConfigState::DumpValues(std::span<const reflect::AnyRef> a) const {
  std::lock_guard<std::mutex> lock(stdoutMutex());
  StdoutWriter w;
  internal::fdump(*this, w, a);
}

void ConfigState::FdumpValues(Writer& w, std::span<const reflect::AnyRef> a) const {
  internal::fdump(*this, w, a);
}

std::string ConfigState::SdumpValues(std::span<const reflect::AnyRef> a) const {
  strfmt::StringWriter w;
  internal::fdump(*this, w, a);
  return w.take();
}

void ConfigState::DumpValues(std::initializer_list<reflect::AnyRef> a) const {
  DumpValues(std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

void ConfigState::FdumpValues(Writer& w, std::initializer_list<reflect::AnyRef> a) const {
  FdumpValues(w, std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

std::string ConfigState::SdumpValues(std::initializer_list<reflect::AnyRef> a) const {
  return SdumpValues(std::span<const reflect::AnyRef>(a.begin(), a.size()));
}

}  // namespace blurt
