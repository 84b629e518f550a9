// Test hooks of the logging framework. Not for production use.
#pragma once

#include <cstdint>

namespace tavi_test {

// The size at which a log file is rotated (default 10,485,760 bytes).
void setRotationThresholdForTesting(std::uint64_t bytes);
std::uint64_t rotationThreshold();

// How long ProcessSharedLock::lock waits (default 5000 ms), and how long an
// attach waits for the creator of a never-initialised set (default 1000 ms)
// before repairing it.
void setLockTimingsForTesting(std::int64_t lockTimeoutMilliseconds,
                              std::int64_t staleSetGraceMilliseconds);
std::int64_t lockTimeoutMilliseconds();
std::int64_t staleSetGraceMilliseconds();

// Back to the defaults.
void resetLoggingHooks();

// Has the next dispatchLog() and analyticsLog() build their channel again,
// in the logs folder and with the marker files of the root set then (and the
// analytics channel's "/tmp" check with it). The instances built so far stop
// writing to their files but stay usable, so a thread still holding one
// does no harm. For fixtures, between cases (client_lib_logger.cc).
void resetClientLogChannels();

}  // namespace tavi_test
