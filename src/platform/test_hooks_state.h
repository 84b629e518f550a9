// The in-process state behind platform/testing.h, shared by the layer's
// implementation files. Every access goes through withHooks(), which holds one
// process-wide mutex (a leaf lock: nothing else is taken under it): the hooks
// are read from many threads at once. The clock, read for every log line,
// has a lock-free fast path: clockHookSet says whether a test clock is set.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/processes.h"
#include "platform/system_info.h"

namespace platform::internal {

struct HookState {
  // Outer optional: hook set or not; inner optional: the hooked answer.
  std::optional<std::optional<std::string>> mainBundlePath;
  std::optional<std::optional<std::string>> libraryImagePath;
  std::optional<std::optional<std::string>> executablePath;
  bool osVersionsSet = false;
  std::optional<OSVersion> processInfoVersion;
  std::optional<OSVersion> gestaltVersion;
  bool kernelIdentificationFails = false;

  std::optional<uid_t> simulatedEffectiveUserId;
  bool effectiveUserSwitchFails = false;
  std::function<void(uid_t)> effectiveUserSwitchObserver;

  std::optional<TimeOfDay> clock;

  std::optional<std::vector<std::string>> preferredLanguages;
  std::optional<std::string> currentLocaleIdentifier;
  std::optional<std::vector<RunningProcess>> runningProcesses;
};

// True while HookState::clock holds a value; written under the hook mutex.
inline std::atomic<bool> clockHookSet{false};

// The mutex and the state are leaked on purpose: detached threads may still
// read them while the process runs its exit handlers.
// Level 54 of the lock table (CONTRIBUTING.md), the last leaf.
Mutex& hookMutex();
HookState& hookStateLocked() TAVI_REQUIRES(hookMutex());

template <typename F>
auto withHooks(F&& f) {
  MutexLock lock(hookMutex());
  return f(hookStateLocked());
}

}  // namespace platform::internal
