/*
 * Runs each task on its own thread, either by handing it to an idle worker through a shared queue
 * or by starting a new detached thread. Start decides under mu_; a new thread gets a heap Launch
 * record whose ownership passes to it. Worker runs its first task, then loops: it counts itself
 * idle and waits up to kIdleTime for queued work, and it ends on timeout or when a task returns
 * false.
 */
#include "thread_pool.h"

#include <pthread.h>

#include <memory>
#include <new>

#include "errno_text.h"

namespace rpc::internal {

struct ThreadPool::Launch {
  ThreadPool* pool;
  Task task;
};

ThreadPool& ThreadPool::Get() {
  static ThreadPool* pool = new ThreadPool;
  return *pool;
}

gob::Status ThreadPool::Run(TaskFn fn, void* arg) {
  try {
    return Start(fn, arg);
  } catch (const std::bad_alloc&) {
    return gob::Error{"rpc: cannot start a thread: out of memory"};
  }
}

gob::Status ThreadPool::Start(TaskFn fn, void* arg) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Comparing with the queue length, not just idle_ > 0, keeps each queued task matched to a
    // distinct waiting thread: with 2 idle and 2 queued, a third task starts a new thread.
    if (idle_ > tasks_.size()) {
      tasks_.push_back(Task{fn, arg});
      cv_.notify_one();
      return std::nullopt;
    }
  }
  auto start = std::make_unique<Launch>(Launch{this, Task{fn, arg}});
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return gob::Error{"rpc: cannot start a thread: " + ErrnoText(rc)};
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = ::pthread_create(&thread, &attr, &Worker, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return gob::Error{"rpc: cannot start a thread: " + ErrnoText(rc)};
  // If pthread_create failed, the unique_ptr still frees the record on return; only after success
  // may it be released.
  start.release();  // now owned by the new thread
  return std::nullopt;
}

void* ThreadPool::Worker(void* arg) {
  std::unique_ptr<Launch> start(static_cast<Launch*>(arg));
  ThreadPool& self = *start->pool;
  Task task = start->task;
  start.reset();
  for (;;) {
    // A false return ends the thread without waiting, so it never counts as idle.
    if (!task.fn(task.arg)) return nullptr;
    std::unique_lock<std::mutex> lock(self.mu_);
    ++self.idle_;
    // The predicate rechecks the queue, so a spurious wakeup with nothing queued goes back to
    // waiting until the time is up.
    bool have = self.cv_.wait_for(lock, kIdleTime, [&] { return !self.tasks_.empty(); });
    --self.idle_;
    if (!have) return nullptr;
    task = self.tasks_.front();
    self.tasks_.pop_front();
  }
}

}  // namespace rpc::internal
