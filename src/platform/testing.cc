/*
 * Holds the process-wide hook state and the setters that tests use to change it. Each setter makes
 * its change inside one withHooks() call, so a reader that also goes through withHooks() sees a
 * hook either before or after the change, never half set. The clock is mirrored in the atomic
 * clockHookSet, which has to be updated in the same locked section as the clock itself.
 */
#include "platform/testing.h"

#include <limits>
#include <utility>

#include "platform/never_destroyed.h"
#include "platform/test_hooks_state.h"

namespace platform::internal {

Mutex& hookMutex() {
  static NeverDestroyed<Mutex> mutex;
  return *mutex;
}

HookState& hookStateLocked() {
  static NeverDestroyed<HookState> state;
  return *state;
}

}  // namespace platform::internal

namespace tavi_test {

using platform::OSVersion;
using platform::TimeOfDay;
using platform::internal::HookState;
using platform::internal::withHooks;

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Carries micros into seconds so that the result has micros in 0..999999, also for negative input.
// The remainder takes the sign of the dividend, so 5 s and -1 us first gives -1 and is then
// corrected to 4 s and 999999 us.
TimeOfDay normalized(std::int64_t seconds, std::int64_t micros) {
  seconds += micros / kMicrosPerSecond;
  micros %= kMicrosPerSecond;
  if (micros < 0) {
    micros += kMicrosPerSecond;
    seconds -= 1;
  }
  return TimeOfDay{seconds, micros};
}

}  // namespace

void setMainBundlePath(std::optional<std::string> path) {
  // Assigning the optional fills the outer level even when path is none, which records "hooked,
  // with no path"; only a reset of the outer level brings the default rule back.
  withHooks([&](HookState& s) { s.mainBundlePath = std::move(path); });
}
void clearMainBundlePath() {
  withHooks([](HookState& s) { s.mainBundlePath.reset(); });
}
void setLibraryImagePath(std::optional<std::string> path) {
  withHooks([&](HookState& s) { s.libraryImagePath = std::move(path); });
}
void clearLibraryImagePath() {
  withHooks([](HookState& s) { s.libraryImagePath.reset(); });
}
void setExecutablePath(std::optional<std::string> path) {
  withHooks([&](HookState& s) { s.executablePath = std::move(path); });
}
void clearExecutablePath() {
  withHooks([](HookState& s) { s.executablePath.reset(); });
}
void setOSVersions(std::optional<OSVersion> processInfo, std::optional<OSVersion> gestalt) {
  withHooks([&](HookState& s) {
    // A separate flag is needed because none is a meaningful answer for both versions. Of the
    // functions here, only reset() lowers it.
    s.osVersionsSet = true;
    s.processInfoVersion = processInfo;
    s.gestaltVersion = gestalt;
  });
}

void setKernelIdentificationFails(bool fails) {
  withHooks([&](HookState& s) { s.kernelIdentificationFails = fails; });
}

void setSimulatedEffectiveUserId(uid_t uid) {
  // This is the same field that setEffectiveUserId() overwrites in sandbox mode, so a later switch
  // replaces the value set here.
  withHooks([&](HookState& s) { s.simulatedEffectiveUserId = uid; });
}
void setEffectiveUserSwitchFails(bool fails) {
  withHooks([&](HookState& s) { s.effectiveUserSwitchFails = fails; });
}
void setEffectiveUserSwitchObserver(std::function<void(uid_t)> observer) {
  withHooks([&](HookState& s) { s.effectiveUserSwitchObserver = std::move(observer); });
}

void setClock(TimeOfDay now) {
  withHooks([&](HookState& s) {
    s.clock = normalized(now.seconds, now.microseconds);
    platform::internal::clockHookSet.store(true, std::memory_order_release);
  });
}
void advanceClock(std::int64_t milliseconds) {
  // The limit keeps milliseconds * 1000 within about a quarter of the 64-bit range, which leaves
  // room to add the clock's own microseconds without overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 4000;
  if (milliseconds > kLimit) milliseconds = kLimit;
  if (milliseconds < -kLimit) milliseconds = -kLimit;
  withHooks([&](HookState& s) {
    // Without a test clock there is nothing to move, and the call has no effect.
    if (!s.clock) return;
    s.clock = normalized(s.clock->seconds, s.clock->microseconds + milliseconds * 1000);
  });
}
void clearClock() {
  withHooks([](HookState& s) {
    s.clock.reset();
    platform::internal::clockHookSet.store(false, std::memory_order_release);
  });
}

void setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
  withHooks([&](HookState& s) { s.preferredLanguages = std::move(languages); });
}
void setCurrentLocaleIdentifier(std::optional<std::string> identifier) {
  withHooks([&](HookState& s) { s.currentLocaleIdentifier = std::move(identifier); });
}
void setRunningProcesses(std::optional<std::vector<platform::RunningProcess>> processes) {
  withHooks([&](HookState& s) { s.runningProcesses = std::move(processes); });
}

void reset() {
  // Swap the old state out so that an observer's destructor runs unlocked.
  HookState old;
  // old starts out default-constructed, so the swap leaves every hook unset. clockHookSet lives
  // outside HookState and must be lowered separately.
  withHooks([&](HookState& s) {
    std::swap(old, s);
    platform::internal::clockHookSet.store(false, std::memory_order_release);
  });
}

}  // namespace tavi_test
