#include "config/retrying_semaphore_lock.h"

#include <atomic>
#include <chrono>

#include "platform/named_semaphore.h"

namespace {

constexpr int kDefaultRetries = 700;
constexpr std::int64_t kDefaultStepMilliseconds = 100;

std::atomic<int> retries{kDefaultRetries};
std::atomic<std::int64_t> stepMilliseconds{kDefaultStepMilliseconds};

bool Acquired(platform::SemaphoreWait wait) { return wait == platform::SemaphoreWait::Acquired; }

}  // namespace

RetryingSemaphoreLock::RetryingSemaphoreLock(std::shared_ptr<platform::NamedSemaphore> handle,
                                             const char* operation)
    : handle_(std::move(handle)), operation_(operation != nullptr ? operation : "") {
  if (!handle_) return;
  const std::chrono::milliseconds step(stepMilliseconds.load());
  const int attempts = retries.load();
  for (;;) {
    if (handle_->tryWait()) break;
    bool taken = false;
    for (int i = 0; i < attempts && !taken; ++i) taken = Acquired(handle_->timedWait(step));
    if (taken) break;
    // The holder is taken to be gone. Posting only at 0 keeps the value at
    // most 1; when another process slips in first, the cycle starts over.
    ++forcedEntries_;
    handle_->postIfZero();
    if (Acquired(handle_->timedWait(step))) break;
  }
  held_ = true;
}

void RetryingSemaphoreLock::release() {
  if (held_) {
    held_ = false;
    // Posting only at 0: after a forced entry two holders release, and the
    // value must still not rise above 1.
    handle_->postIfZero();
  }
  lines_.end();
}

namespace tavi_test {

void setRetryingLockSchedule(int retryCount, std::int64_t milliseconds) {
  retries.store(retryCount);
  stepMilliseconds.store(milliseconds);
}

void resetRetryingLockSchedule() { setRetryingLockSchedule(kDefaultRetries, kDefaultStepMilliseconds); }

}  // namespace tavi_test
