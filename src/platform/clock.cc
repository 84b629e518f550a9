/*
 * Reads the time and sleeps against either the system or a test clock kept in the hook state. A
 * sleep under the test clock advances the value that currentTime() returns, so callers see time
 * pass without blocking.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <limits>

#include "platform/test_hooks_state.h"

namespace platform {

TimeOfDay currentTime() {
  // Without a test clock nothing is locked: one atomic load, then the system.
  if (internal::clockHookSet.load(std::memory_order_acquire)) {
    auto hooked = internal::withHooks([](internal::HookState& s) { return s.clock; });
    // The clock may be cleared between the flag test and this read; the system time then serves.
    if (hooked) return *hooked;
  }
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  return TimeOfDay{static_cast<std::int64_t>(tv.tv_sec), static_cast<std::int64_t>(tv.tv_usec)};
}

void sleepForMilliseconds(std::int64_t milliseconds) {
  // Clamped so that the microsecond arithmetic cannot overflow.
  constexpr std::int64_t kMaxMilliseconds = std::numeric_limits<std::int64_t>::max() / 4000;
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
  bool advanced = internal::clockHookSet.load(std::memory_order_acquire) &&
                  internal::withHooks([&](internal::HookState& s) {
                    if (!s.clock) return false;
                    // Carries whole seconds: 5 s 900000 us plus 1200 ms makes 2100000 us, stored
                    // as 7 s 100000 us.
                    std::int64_t micros = s.clock->microseconds + milliseconds * 1000;
                    s.clock = TimeOfDay{s.clock->seconds + micros / 1000000, micros % 1000000};
                    return true;
                  });
  if (advanced) return;
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  remaining.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  // An interrupted nanosleep() stores the unslept time, so the loop resumes instead of starting
  // over.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
