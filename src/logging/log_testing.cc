/*
 * Holds the rotation size and the two lock timings in process-wide atomics, so a test can change
 * them while other threads log; rotation and locking read the current value at each use.
 */
#include "logging/log_testing.h"

#include <atomic>

namespace tavi_test {

namespace {
constexpr std::uint64_t kDefaultRotationThreshold = 10485760;  // 10 MiB
constexpr std::int64_t kDefaultLockTimeout = 5000;
constexpr std::int64_t kDefaultStaleSetGrace = 1000;

std::atomic<std::uint64_t> gRotationThreshold{kDefaultRotationThreshold};
std::atomic<std::int64_t> gLockTimeout{kDefaultLockTimeout};
std::atomic<std::int64_t> gStaleSetGrace{kDefaultStaleSetGrace};
}  // namespace

void setRotationThresholdForTesting(std::uint64_t bytes) { gRotationThreshold = bytes; }
std::uint64_t rotationThreshold() { return gRotationThreshold; }

// Two separate stores: a thread reading between them can see the new timeout beside the old grace
// period.
void setLockTimingsForTesting(std::int64_t lockTimeout, std::int64_t staleSetGrace) {
  gLockTimeout = lockTimeout;
  gStaleSetGrace = staleSetGrace;
}
std::int64_t lockTimeoutMilliseconds() { return gLockTimeout; }
std::int64_t staleSetGraceMilliseconds() { return gStaleSetGrace; }

void resetLoggingHooks() {
  gRotationThreshold = kDefaultRotationThreshold;
  gLockTimeout = kDefaultLockTimeout;
  gStaleSetGrace = kDefaultStaleSetGrace;
}

}  // namespace tavi_test
