#include "platform/console_user_folder.h"

#include "platform/mutex.h"
#include "platform/users.h"

namespace platform {

std::optional<std::string> findFolderAsConsoleUser(Domain domain, FolderType type, bool create,
                                                   std::size_t bufferSize,
                                                   WhenSwitchFails whenSwitchFails) {
  // The effective id is process-wide: two look-ups must never interleave
  // their switches.
  MutexLock hold(effectiveUserMutex());
  const std::optional<ConsoleUser> user = consoleUser();
  std::optional<uid_t> switchTo;
  if (user && user->uid != effectiveUserId()) switchTo = user->uid;
  ScopedEffectiveUser asConsoleUser(switchTo);
  if (switchTo && !asConsoleUser.switched() && whenSwitchFails == WhenSwitchFails::kFindNothing) {
    return std::nullopt;
  }
  return findFolder(domain, type, create, bufferSize);
}

}  // namespace platform
