// Bounded waits: nothing a test, benchmark or tool waits for may hang it.
#ifndef TESTSUPPORT_WAIT_H_
#define TESTSUPPORT_WAIT_H_

#include <chrono>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long any single wait of the tests may take before it counts as hung.
inline constexpr milliseconds kBound{60000};

// The time left until `until`, never negative.
inline milliseconds Left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
  return left > milliseconds(0) ? left : milliseconds(0);
}

// Calls `attempt` until it returns true, at least once and then until
// `bound` has passed, pausing `pause` between two calls (yielding the
// processor when it is zero). Returns whether an attempt succeeded.
template <class Attempt>
bool RetryWithin(milliseconds bound, milliseconds pause, Attempt&& attempt) {
  const auto until = Clock::now() + bound;
  for (;;) {
    if (attempt()) return true;
    if (Clock::now() >= until) return false;
    if (pause > milliseconds(0)) {
      std::this_thread::sleep_for(pause);
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace testsupport

#endif  // TESTSUPPORT_WAIT_H_
