/*
 * Turns a slot and a bound into one bounded wait, made while guard_ is constructed, and then
 * reports how that wait ended. The public constructor picks the slot, reads the bound and hands
 * both to the private one, which logs every outcome but a normal entry or a missing semaphore.
 * Construction does not tell the caller of a failed wait, so busy() has to be asked before the
 * operation goes on.
 */
#include "analytics/scoped_semaphore_lock.h"

#include "logging/client_lib_logger.h"

namespace velmo::qel::analytics {

// Constructors are outside the analysis; the public one requires the mutex
// that guards both slots.
ScopedSemaphoreLock::ScopedSemaphoreLock(QueueProcessState& state, QueueSemaphoreKind kind,
                                         const char* operation)
    : ScopedSemaphoreLock(
          kind == QueueSemaphoreKind::kInstance ? state.instanceSemaphore : state.queueSemaphore,
          SemaphoreWaitBound(), operation) {}

ScopedSemaphoreLock::ScopedSemaphoreLock(QueueSemaphore& slot, std::chrono::milliseconds bound,
                                         const char* operation)
    : guard_(slot.semaphore.get(),
             platform::ForceOnceWait{.bound = bound,
                                     .forcedEntryOutstanding = slot.forcedEntryOutstanding}) {
  // Without a semaphore there is no name to read, so this return must come before the next line.
  if (!slot.semaphore) return;
  const char* name = slot.semaphore->name().c_str();
  switch (guard_.entry()) {
    case platform::SemaphoreEntry::kNoSemaphore:
    case platform::SemaphoreEntry::kEntered:
      return;
    case platform::SemaphoreEntry::kForced:
      analyticsLog()->error(kAnalyticsComponent,
                            "%s: %s not released within %lld ms; taking its holder to be "
                            "dead and entering",
                            operation, name, static_cast<long long>(bound.count()));
      return;
    case platform::SemaphoreEntry::kGaveUp:
      analyticsLog()->error(kAnalyticsComponent,
                            "%s: %s still not released after a forced entry; giving up",
                            operation, name);
      return;
    case platform::SemaphoreEntry::kWaitFailed:
      analyticsLog()->error(kAnalyticsComponent, "%s: waiting for %s failed, errno %d", operation,
                            name, guard_.waitError());
      return;
  }
}

// A missing semaphore and a forced entry are not busy: the operation runs in both cases.
bool ScopedSemaphoreLock::busy() const {
  const platform::SemaphoreEntry entry = guard_.entry();
  return entry == platform::SemaphoreEntry::kGaveUp ||
         entry == platform::SemaphoreEntry::kWaitFailed;
}

}  // namespace velmo::qel::analytics
