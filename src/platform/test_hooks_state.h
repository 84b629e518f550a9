// The in-process state behind platform/testing.h, shared by the layer's
// implementation files. Every access goes through withHooks(), which holds one
// process-wide mutex: the hooks are read from many threads at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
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

// The mutex and the state are leaked on purpose: detached threads may still
// read them while the process runs its exit handlers.
std::mutex& hookMutex();
HookState& hookStateLocked();  // caller holds hookMutex()

template <typename F>
auto withHooks(F&& f) {
  std::lock_guard<std::mutex> lock(hookMutex());
  return f(hookStateLocked());
}

}  // namespace platform::internal
