// The settable clock that serves every time rule of the library.
#pragma once

#include <cstdint>

namespace platform {

struct TimeOfDay {
  std::int64_t seconds = 0;       // since the epoch
  std::int64_t microseconds = 0;  // 0..999999
};

// gettimeofday(), unless a test clock is set (platform/testing.h). Without a
// test clock no lock is taken (one atomic load), so it may be called under
// any lock of the library; with one, the test-hook mutex (a leaf) is taken.
TimeOfDay currentTime();

// Sleeps for real, unless a test clock is set: then advances it at once.
void sleepForMilliseconds(std::int64_t milliseconds);

}  // namespace platform
