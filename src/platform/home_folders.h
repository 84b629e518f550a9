// The one folder walk below a user's home.
//
// A user may place symbolic links anywhere in their own home. A process of
// another user (an installer running as root) that made or opened folders
// there by path would follow such a link and make, own or write files
// wherever it points, a root-only folder included. So every folder the
// library makes or opens below a home goes through walkHomeFolder: the home
// is opened as the folder look-up names it (links at and above the home are
// the system's own and are followed), then every level below it is opened
// with O_DIRECTORY|O_NOFOLLOW relative to the level above, and a missing
// level that may be made is made with mkdirat relative to its parent's
// descriptor. What the walk makes for another user is given to that user.
//
// Threads: any; no state and no logging. A walk holds the library's
// effective-user mutex (users.h, level 50 of the lock table) from reading
// the effective user to its end, so that no look-up switches the effective
// user while it makes and opens. Failures are answered.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// A user's home and whose it is.
struct UserHome {
  std::string path;  // as the folder look-up gives it, without a trailing "/"
  uid_t user = 0;
};

// The home that `path` lies strictly below: the console user's when one is
// named, else this process's effective user's (homeFolderOf). None for a
// path below neither home, and for one with a "." or ".." component below
// the home (it could lead out of it).
std::optional<UserHome> homeContaining(const std::string& path);

enum class HomeWalkError {
  kNone,
  kNotInAHome,       // `path` lies below no home (homeContaining)
  kNotAPlainFolder,  // a link, or anything but a folder, at a level
  kMissing,          // a level that may not be made is missing (the home included)
  kCannotMake,       // mkdirat failed for another reason than an existing entry
  kCannotOpen,       // a level exists but cannot be opened (permissions, ...)
};

struct HomeWalk {
  UniqueFd folder;  // the last level, open, when error is kNone
  HomeWalkError error = HomeWalkError::kNone;
  UserHome home;    // the home walked (set unless kNotInAHome)
  explicit operator bool() const { return error == HomeWalkError::kNone; }
};

// Opens the folder `path`, which lies below a user's home, one level at a
// time as above. The last `madeLevels` levels are made with `mode` (subject
// to the umask) when missing; the levels above them must exist. A level made
// by a process of another effective user than the home's (root) is given to
// the home's user. Trailing and doubled "/" count for nothing.
HomeWalk walkHomeFolder(const std::string& path, std::size_t madeLevels = 0,
                        mode_t mode = 0700);

// The kernel's name of the open folder `folder`: a path with no link on it
// that names that very folder now (checked by device and inode). None when
// the folder has no name any more (removed) or the name cannot be read.
std::optional<std::string> folderPathOf(int folder);

}  // namespace platform
