#include "platform/semaphore_guard.h"

#include <cerrno>

#include "platform/named_semaphore.h"

namespace platform {

SemaphoreGuard::SemaphoreGuard(NamedSemaphore* semaphore, const ForceOnceWait& policy)
    : semaphore_(semaphore) {
  if (semaphore_ == nullptr) return;
  switch (semaphore_->timedWait(policy.bound)) {
    case SemaphoreWait::Acquired:
      entry_ = SemaphoreEntry::kEntered;
      held_ = true;
      policy.forcedEntryOutstanding = false;
      return;
    case SemaphoreWait::TimedOut:
      if (policy.forcedEntryOutstanding) {
        entry_ = SemaphoreEntry::kGaveUp;
        return;
      }
      entry_ = SemaphoreEntry::kForced;
      held_ = true;
      ++forcedEntries_;
      policy.forcedEntryOutstanding = true;
      return;
    case SemaphoreWait::Failed:
      waitError_ = errno;
      entry_ = SemaphoreEntry::kWaitFailed;
      return;
  }
}

SemaphoreGuard::SemaphoreGuard(NamedSemaphore* semaphore, const RetryingWait& policy)
    : semaphore_(semaphore) {
  if (semaphore_ == nullptr) return;
  const auto acquired = [this](std::chrono::milliseconds bound) {
    return semaphore_->timedWait(bound) == SemaphoreWait::Acquired;
  };
  for (;;) {
    if (semaphore_->tryWait()) break;
    bool taken = false;
    for (int i = 0; i < policy.retries && !taken; ++i) taken = acquired(policy.step);
    if (taken) break;
    // The holder is taken to be gone. Posting only at 0 keeps the value at
    // most 1; when another process slips in first, the cycle starts over.
    ++forcedEntries_;
    semaphore_->postIfZero();
    if (acquired(policy.step)) break;
  }
  entry_ = forcedEntries_ == 0 ? SemaphoreEntry::kEntered : SemaphoreEntry::kForced;
  held_ = true;
}

void SemaphoreGuard::release() {
  if (!held_) return;
  held_ = false;
  // Posting only at 0: after a forced entry two holders release, and the
  // value must still not rise above 1.
  semaphore_->postIfZero();
}

}  // namespace platform
