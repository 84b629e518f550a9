// The process-wide state of the event queue, shared by the files of
// DatabaseHandler. Every field is read and written under `mutex` only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "analytics/queue_rules.h"
#include "platform/mutex.h"
#include "platform/named_semaphore.h"

namespace velmo::qel::analytics {

class DatabaseHandler;

// The bases of the queue's semaphore names: each user's queue has its own
// pair, the base + "." + the queue user's uid (queue_files.h QueueUserId).
inline constexpr char kInstanceSemaphoreName[] = "/AnalyticsInstanceSemaphore";
inline constexpr char kQueueSemaphoreName[] = "/AnalyticsQueueSemaphore";

// One semaphore of the process with its policy record (scoped_semaphore_lock.h).
struct QueueSemaphore {
  std::unique_ptr<platform::NamedSemaphore> semaphore;  // null: runs without
  bool forcedEntryOutstanding = false;
};

struct QueueProcessState {
  // Around every queue operation, the getter and the release; taken before
  // either named semaphore.
  Mutex mutex;  // level 35; the semaphores are 36 and 37
  DatabaseHandler* instance TAVI_GUARDED_BY(mutex) = nullptr;
  std::int32_t referenceCount TAVI_GUARDED_BY(mutex) = 0;
  QueueSemaphore instanceSemaphore TAVI_GUARDED_BY(mutex);
  QueueSemaphore queueSemaphore TAVI_GUARDED_BY(mutex);
  // Whether the line that a semaphore is not used has been written: once per
  // process for each (the test hook forgets it).
  bool instanceRefusalTold TAVI_GUARDED_BY(mutex) = false;
  bool queueRefusalTold TAVI_GUARDED_BY(mutex) = false;

  // Test settings (queue_testing.h); read without the mutex.
  std::atomic<std::int64_t> waitBoundMilliseconds{rules::kSemaphoreWaitBoundMilliseconds};
  std::atomic<int> busyTimeoutMilliseconds{rules::kBusyTimeoutMilliseconds};
};

// Leaked on purpose: a host thread may still release the queue while the
// process runs its exit handlers.
QueueProcessState& queueProcessState();

// The bound of one wait on either semaphore: 30 s, or what a test set
// (queue_testing.h).
std::chrono::milliseconds SemaphoreWaitBound();

}  // namespace velmo::qel::analytics
