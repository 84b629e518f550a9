/*
 * The constructor turns one bounded wait into one of three states: entered, busy, or neither when
 * the slot has no semaphore. The caller must test busy() before working; release(), early or from
 * the destructor, gives back only what was entered. The forced-entry flag lives in the slot, not
 * in the guard, so it carries over from one operation to the next.
 */
#include "analytics/scoped_semaphore_lock.h"

#include <cerrno>

#include "analytics/queue_testing.h"
#include "logging/client_lib_logger.h"

namespace velmo::qel::analytics {

ScopedSemaphoreLock::ScopedSemaphoreLock(QueueSemaphore* slot, const char* operation)
    : slot_(slot) {
  if (slot_ == nullptr || !slot_->semaphore) return;
  platform::NamedSemaphore& semaphore = *slot_->semaphore;
  const std::chrono::milliseconds bound = SemaphoreWaitBound();
  switch (semaphore.timedWait(bound)) {
    case platform::SemaphoreWait::Acquired:
      entered_ = true;
      // A normal acquire ends the forced-entry state, so a later time-out may force one entry
      // again.
      slot_->forcedEntryOutstanding = false;
      return;
    case platform::SemaphoreWait::TimedOut:
      if (!slot_->forcedEntryOutstanding) {
        analyticsLog()->error(kAnalyticsComponent,
                              "%s: %s not released within %lld ms; taking its holder to be "
                              "dead and entering",
                              operation, semaphore.name().c_str(),
                              static_cast<long long>(bound.count()));
        slot_->forcedEntryOutstanding = true;
        entered_ = true;
        return;
      }
      analyticsLog()->error(kAnalyticsComponent,
                            "%s: %s still not released after a forced entry; giving up",
                            operation, semaphore.name().c_str());
      busy_ = true;
      return;
    case platform::SemaphoreWait::Failed:
      analyticsLog()->error(kAnalyticsComponent, "%s: waiting for %s failed, errno %d", operation,
                            semaphore.name().c_str(), errno);
      busy_ = true;
      return;
  }
}

ScopedSemaphoreLock::~ScopedSemaphoreLock() { release(); }

void ScopedSemaphoreLock::release() {
  if (!entered_) return;
  // Cleared before the post, so the destructor does not post again after an early release().
  entered_ = false;
  slot_->semaphore->postIfZero();
}

}  // namespace velmo::qel::analytics
