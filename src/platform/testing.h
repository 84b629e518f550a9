// In-process test hooks for the few facts that no setting reaches.
// reset() clears them all. Not for production use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/system_info.h"

namespace tavi_test {

void setMainBundlePath(std::optional<std::string> path);  // none: "no bundle path"
void clearMainBundlePath();                                // back to the default rule
void setLibraryImagePath(std::optional<std::string> path);
void clearLibraryImagePath();
void setExecutablePath(std::optional<std::string> path);  // none: "path does not fit"
void clearExecutablePath();
// processInfo none: the process-information object does not answer the
// version selector, so callers fall back to gestalt.
void setOSVersions(std::optional<platform::OSVersion> processInfo,
                   std::optional<platform::OSVersion> gestalt);
// uname() fails: no machine name, and the process-information version is
// unavailable (unless setOSVersions replaced it).
void setKernelIdentificationFails(bool fails);

// Sandbox mode only.
void setSimulatedEffectiveUserId(uid_t uid);
void setEffectiveUserSwitchFails(bool fails);
void setEffectiveUserSwitchObserver(std::function<void(uid_t)> observer);

// A fixed clock: currentTime() answers it, sleeps advance it.
void setClock(platform::TimeOfDay now);
void advanceClock(std::int64_t milliseconds);
void clearClock();

// The user's languages and locale, in place of the environment; none: back
// to the environment.
void setPreferredLanguages(std::optional<std::vector<std::string>> languages);
void setCurrentLocaleIdentifier(std::optional<std::string> identifier);
// The running processes, in place of the /proc walk; none: back to the walk.
void setRunningProcesses(std::optional<std::vector<platform::RunningProcess>> processes);

void reset();

}  // namespace tavi_test
