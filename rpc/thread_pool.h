// The threads the RPC server runs its work on.
#ifndef RPC_THREAD_POOL_H_
#define RPC_THREAD_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include <gob/error.h>

namespace rpc::internal {

// An elastic pool of detached threads, process-wide: it starts threads as
// work arrives and lets them end when there is none, without starting a
// thread per task. Every task still has a thread to itself, and tasks never
// wait for one another: a task for which no thread is idle gets a new
// thread. (A newly started thread is scheduled behind the running ones,
// which on a busy machine costs far more than a call itself; a waiting
// thread that is woken is not.)
//
// The idle rule: a thread that has waited kIdleTime without work ends. A
// task returns whether its thread should wait for the next task; one that
// waits for work of its own (the poller's loop) returns false once it has
// waited kIdleTime for it, and its thread ends at once.
class ThreadPool {
 public:
  // A task: `fn(arg)`, returning whether the thread may take another task.
  using TaskFn = bool (*)(void* arg);

  // How long a thread waits without work before it ends.
  static constexpr std::chrono::seconds kIdleTime{10};

  // The process-wide pool; never destroyed, since its threads outlive main.
  static ThreadPool& Get();

  // Runs `fn(arg)` on an idle thread, or on a new one. An error when no
  // thread can be started (memory for it included); `fn` is then not called.
  [[nodiscard]] gob::Status Run(TaskFn fn, void* arg);

 private:
  struct Task {
    TaskFn fn;
    void* arg;
  };
  struct Launch;

  [[nodiscard]] gob::Status Start(TaskFn fn, void* arg);

  ThreadPool() = default;
  static void* Worker(void* arg);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;  // guarded by mu_; never more than idle_
  std::size_t idle_ = 0;    // guarded by mu_: threads waiting for a task
};

}  // namespace rpc::internal

#endif  // RPC_THREAD_POOL_H_
