#include "config/retrying_semaphore_lock.h"

#include <atomic>
#include <chrono>

#include "platform/named_semaphore.h"

namespace {

constexpr int kDefaultRetries = 700;
constexpr std::int64_t kDefaultStepMilliseconds = 100;

std::atomic<int> retries{kDefaultRetries};
std::atomic<std::int64_t> stepMilliseconds{kDefaultStepMilliseconds};

platform::RetryingWait Schedule() {
  return {.retries = retries.load(), .step = std::chrono::milliseconds(stepMilliseconds.load())};
}

}  // namespace

RetryingSemaphoreLock::RetryingSemaphoreLock(std::shared_ptr<platform::NamedSemaphore> handle,
                                             const char* operation)
    : handle_(std::move(handle)),
      operation_(operation != nullptr ? operation : ""),
      guard_(handle_.get(), Schedule()) {}

void RetryingSemaphoreLock::release() {
  guard_.release();
  lines_.end();
}

namespace tavi_test {

void setRetryingLockSchedule(int retryCount, std::int64_t milliseconds) {
  retries.store(retryCount);
  stepMilliseconds.store(milliseconds);
}

void resetRetryingLockSchedule() { setRetryingLockSchedule(kDefaultRetries, kDefaultStepMilliseconds); }

}  // namespace tavi_test
