// The event queue's guard over one of its named semaphores, and the policy
// for a semaphore whose holder never posts.
//
// A wait is bounded (30 s unless a test sets another bound). Past the bound
// the holder is taken to be dead (a process killed while holding it): an
// error line, and the guard enters anyway, once. Release posts only when the
// value is 0, so the forced entry leaves the value at 1 and the next
// operation enters at once. A wait that times out again while that forced
// entry has not been followed by a normal one answers busy instead: a live
// holder that is merely slow is overridden once, not every time.
//
// A slot without a semaphore (it could not be opened) is not waited on; the
// queue's process mutex still serialises the process's own threads.
//
// Threads: a guard is a local of one operation; the caller holds the queue's
// process mutex for the guard's whole life, which also guards the slot.
// Levels 36 (instance semaphore) and 37 (queue semaphore) of the lock table
// (CONTRIBUTING.md), under the queue's process mutex (35); never both.
#pragma once

#include <chrono>
#include <memory>

#include "platform/named_semaphore.h"

namespace velmo::qel::analytics {

// One semaphore of the process with its policy state.
struct QueueSemaphore {
  std::unique_ptr<platform::NamedSemaphore> semaphore;  // null: runs without
  bool forcedEntryOutstanding = false;
};

class ScopedSemaphoreLock {
 public:
  // Waits for the slot's semaphore on behalf of `operation` (a name for the
  // log lines). Returns entered, or busy().
  ScopedSemaphoreLock(QueueSemaphore* slot, const char* operation);
  // Posts the semaphore when this guard entered it.
  ~ScopedSemaphoreLock();
  ScopedSemaphoreLock(const ScopedSemaphoreLock&) = delete;
  ScopedSemaphoreLock& operator=(const ScopedSemaphoreLock&) = delete;

  // True when the operation must not run: the wait gave up.
  bool busy() const { return busy_; }
  // Posts now (when entered); the destructor then does nothing.
  void release();

 private:
  QueueSemaphore* slot_;
  bool entered_ = false;
  bool busy_ = false;
};

// The bound of one wait: 30 s, or what a test set.
std::chrono::milliseconds SemaphoreWaitBound();

}  // namespace velmo::qel::analytics
