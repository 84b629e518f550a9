// The event queue's guard over one of its named semaphores, and the policy
// for a semaphore whose holder never posts.
//
// A wait is bounded (30 s unless a test sets another bound). Past the bound
// the holder is taken to be dead (a process killed while holding it): an
// error line, and the guard enters anyway, once. Release posts only when the
// value is 0, so the forced entry leaves the value at 1 and the next
// operation enters at once. A wait that times out again while that forced
// entry has not been followed by a normal one answers busy instead: a live
// holder that is merely slow is overridden once, not every time. The waiting
// is the shared guard's (platform/semaphore_guard.h, ForceOnceWait); this
// guard binds the bound, picks the slot and writes the lines.
//
// A slot without a semaphore (it could not be opened) is not waited on; the
// queue's process mutex still serialises the process's own threads.
//
// Threads: a guard is a local of one operation; the caller holds the queue's
// process mutex for the guard's whole life (the constructor requires it),
// which also guards the slot.
// Levels 36 (instance semaphore) and 37 (queue semaphore) of the lock table
// (CONTRIBUTING.md), under the queue's process mutex (35); never both.
#pragma once

#include <chrono>

#include "analytics/queue_process_state.h"
#include "platform/semaphore_guard.h"

namespace velmo::qel::analytics {

// Which of the state's two semaphores a guard takes.
enum class QueueSemaphoreKind {
  kInstance,  // "/AnalyticsInstanceSemaphore": the getter and the release
  kQueue,     // "/AnalyticsQueueSemaphore": every queue operation
};

class ScopedSemaphoreLock {
 public:
  // Waits for the `kind` semaphore of `state` on behalf of `operation` (a
  // name for the log lines). Returns entered, or busy().
  ScopedSemaphoreLock(QueueProcessState& state, QueueSemaphoreKind kind, const char* operation)
      TAVI_REQUIRES(state.mutex);
  // Posts the semaphore when this guard entered it.
  ~ScopedSemaphoreLock() = default;
  ScopedSemaphoreLock(const ScopedSemaphoreLock&) = delete;
  ScopedSemaphoreLock& operator=(const ScopedSemaphoreLock&) = delete;

  // True when the operation must not run: the wait gave up.
  bool busy() const;
  // Posts now (when entered); the destructor then does nothing.
  void release() { guard_.release(); }

 private:
  // The bound is read once: the forced entry's line names it.
  ScopedSemaphoreLock(QueueSemaphore& slot, std::chrono::milliseconds bound,
                      const char* operation);

  platform::SemaphoreGuard guard_;
};

}  // namespace velmo::qel::analytics
