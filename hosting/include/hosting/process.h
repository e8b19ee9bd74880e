// The process around the invocations: its standard descriptors, and its
// graceful end on SIGTERM.
#ifndef HOSTING_PROCESS_H_
#define HOSTING_PROCESS_H_

#include <chrono>

namespace hosting {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no descriptor the process opens later (a socket, an
// epoll set, a file) can be taken for standard input, output or error, and
// dumps never go anywhere but standard output. Call it first in main,
// before anything opens a descriptor; startHosting calls it as well.
void OpenClosedStandardDescriptors();

// How long the invocations running when SIGTERM arrives may take to finish.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// Makes SIGTERM end the process gracefully, taken by a thread of its own
// (SIGTERM is blocked in the calling thread, and so in the threads started
// after it, which inherit the mask): from
// then on no invocation starts (Invoke waits for the end instead), the
// invocations in flight get up to kStopGrace to finish, and standard output
// is then held (textbase::StdoutBlockMutex) before the process ends as
// SIGTERM ends it. So a dump block is never cut: one being written when the
// grace ends is finished first, and none starts after. Shared by every
// server and loop of the process that runs invocations. Call it once the
// process runs invocations, before it starts threads (one started before
// is still ended by SIGTERM at once); more calls do nothing. startHosting calls it; so does the
// local run of the function.
void StopGracefullyOnSigterm();

// Whether SIGTERM has asked the process to stop.
[[nodiscard]] bool Stopping();

// An invocation in flight, counted for the graceful stop for as long as the
// object lives. Invoke makes one for each invocation.
class InvocationInFlight {
 public:
  InvocationInFlight();
  ~InvocationInFlight();
  InvocationInFlight(const InvocationInFlight&) = delete;
  InvocationInFlight& operator=(const InvocationInFlight&) = delete;

  // False when the process was already stopping: the invocation must not
  // run.
  [[nodiscard]] bool admitted() const { return admitted_; }

 private:
  bool admitted_;
};

// Waits for the end of a process that is stopping; never returns.
[[noreturn]] void AwaitEnd();

}  // namespace hosting

#endif  // HOSTING_PROCESS_H_
