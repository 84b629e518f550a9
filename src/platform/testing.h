// In-process test hooks for the few facts that no setting reaches.
// reset() clears them all. Not for production use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/system_info.h"

namespace tavi_test {

void setMainBundlePath(std::optional<std::string> path);  // none: "no bundle path"
void clearMainBundlePath();                                // back to the default rule
void setLibraryImagePath(std::optional<std::string> path);
void clearLibraryImagePath();
void setExecutablePath(std::optional<std::string> path);  // none: "path does not fit"
void clearExecutablePath();
void setOSVersions(std::optional<platform::OSVersion> processInfo,
                   std::optional<platform::OSVersion> gestalt);

// Sandbox mode only.
void setSimulatedEffectiveUserId(uid_t uid);
void setEffectiveUserSwitchFails(bool fails);
void setEffectiveUserSwitchObserver(std::function<void(uid_t)> observer);

// A fixed clock: currentTime() answers it, sleeps advance it.
void setClock(platform::TimeOfDay now);
void advanceClock(std::int64_t milliseconds);
void clearClock();

void reset();

}  // namespace tavi_test
