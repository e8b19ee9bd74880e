// The graceful end on SIGTERM, and the standard descriptors.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "hosting/process.h"
#include "strfmt/writer.h"
#include "textbase/output_lock.h"

namespace hosting {

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as those below are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// The state of the stop, shared by every invocation of the process. Never
// destroyed: the thread that ends the process outlives main.
struct StopState {
  // An invocation counts itself in flight, then looks at the flag; the stop
  // sets the flag, then looks at the count: one of the two sees the other.
  std::atomic<bool> stopping{false};
  std::atomic<long> in_flight{0};
  std::mutex mu;
  std::condition_variable none_in_flight;
};

StopState& State() {
  static StopState* state = new StopState;
  return *state;
}

sigset_t Sigterm() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  return term;
}

[[noreturn]] void StopProcess() {
  StopState& s = State();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.stopping.store(true);
    s.none_in_flight.wait_for(lock, kStopGrace, [&] { return s.in_flight.load() == 0; });
  }
  // A block being written is finished first, and none starts after.
  textbase::StdoutBlockMutex().lock();
  ::signal(SIGTERM, SIG_DFL);
  const sigset_t term = Sigterm();
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  ::raise(SIGTERM);
  std::_Exit(128 + SIGTERM);
}

}  // namespace

void StopGracefullyOnSigterm() {
  // SIGTERM is blocked in this thread and so in every thread started after,
  // and taken by a thread of its own with sigwait: no handler runs in the
  // middle of whatever a thread is doing, and the stop does not depend on
  // which thread the signal would have interrupted.
  static const bool installed = [] {
    const sigset_t term = Sigterm();
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &term, &before) != 0) return false;
    try {
      std::thread([] {
        const sigset_t wanted = Sigterm();
        int sig = 0;
        while (::sigwait(&wanted, &sig) != 0 || sig != SIGTERM) {
        }
        StopProcess();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: SIGTERM keeps its default action.
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return false;
    }
    return true;
  }();
  (void)installed;
}

bool Stopping() {
  return State().stopping.load();
}

InvocationInFlight::InvocationInFlight() {
  StopState& s = State();
  s.in_flight.fetch_add(1);
  admitted_ = !s.stopping.load();
}

InvocationInFlight::~InvocationInFlight() {
  StopState& s = State();
  if (s.in_flight.fetch_sub(1) == 1 && s.stopping.load()) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.none_in_flight.notify_all();
  }
}

void AwaitEnd() {
  for (;;)
    ::pause();
}

}  // namespace hosting
