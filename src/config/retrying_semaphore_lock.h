// The guard every PCFClient operation holds around its work: it takes the
// cross-process semaphore "/PcfClientSemaphore", waiting in bounded steps,
// and forces its way in when the holder seems gone.
//
// Schedule: one try, then up to 700 waits of at most 100 ms each (about 70
// seconds); then the forced entry: the semaphore is posted only when its
// value is 0 (so it never rises above 1) and waited for once more, for at
// most one step; when even that finds it taken, the whole cycle repeats.
// Every wait is bounded on the monotonic clock. The waiting is the shared
// guard's (platform/semaphore_guard.h, RetryingWait); this guard binds the
// schedule, keeps the handle alive and defers the error lines.
//
// An empty handle (the semaphore could not be opened, or another user owns
// it: pcf_semaphore.h) makes the guard wait for nothing. Any thread; a guard
// is used by the thread that built it.
//
// Level 33 of the lock table (CONTRIBUTING.md): taken with no library lock
// held but the PCD service's cache lock (32). The PCF client's error lines
// reported under it are written once it is released (pcf_log.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/pcf_log.h"
#include "platform/semaphore_guard.h"

namespace platform {
class NamedSemaphore;
}

class RetryingSemaphoreLock {
 public:
  RetryingSemaphoreLock(std::shared_ptr<platform::NamedSemaphore> handle, const char* operation);
  ~RetryingSemaphoreLock() { release(); }
  RetryingSemaphoreLock(const RetryingSemaphoreLock&) = delete;
  RetryingSemaphoreLock& operator=(const RetryingSemaphoreLock&) = delete;

  // Posts the semaphore once when it is held (only when its value is 0, so a
  // forced entry beside a live holder never leaves it above 1), then writes
  // the error lines reported under the guard; later calls do nothing.
  void release();
  bool held() const { return guard_.held(); }
  // How many forced entries this guard made (0 normally).
  int forcedEntries() const { return guard_.forcedEntries(); }
  const std::string& operation() const { return operation_; }

 private:
  PcfDeferredLines lines_;  // first: the span covers the wait too
  std::shared_ptr<platform::NamedSemaphore> handle_;  // alive for the guard
  std::string operation_;
  platform::SemaphoreGuard guard_;
};

// In-process test hook: the number of retries and the bound of each wait.
// reset restores 700 x 100 ms. Not for production use.
namespace tavi_test {
void setRetryingLockSchedule(int retries, std::int64_t stepMilliseconds);
void resetRetryingLockSchedule();
}  // namespace tavi_test
