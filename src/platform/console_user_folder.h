// A folder look-up as the console user: the one place the library switches
// the effective user to find a folder (a root installer writing into the
// logged-in user's home, not root's).
//
// Threads: any. Holds the effective-user mutex (users.h, level 50 of the
// lock table) from reading the console user and the effective id to the
// switch back; findFolder takes no lock of the library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace platform {

// What a look-up does when the switch to the console user fails.
enum class WhenSwitchFails {
  kLookUpAsOurselves,  // the look-up runs under the current effective user
  kFindNothing,        // the look-up answers none
};

// findFolder(domain, type, create, bufferSize) run with the effective user
// switched to the console user (none named, or already the effective user:
// no switch), and switched back before it returns.
std::optional<std::string> findFolderAsConsoleUser(Domain domain, FolderType type, bool create,
                                                   std::size_t bufferSize,
                                                   WhenSwitchFails whenSwitchFails);

}  // namespace platform
