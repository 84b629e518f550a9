#include "platform/home_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/users.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The components of `text` ("" for "//" and a trailing "/" are none).
std::vector<std::string_view> Components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The length of `home` without its trailing "/" (0 for "/", so that "/x"
// still lies below it).
std::size_t TrimmedLength(const std::string& home) {
  std::size_t length = home.size();
  while (length > 0 && home[length - 1] == '/') --length;
  return length;
}

// Whether `path` lies strictly below `home`, with no "." or ".." on the way.
bool LiesBelow(const std::string& path, const std::string& home) {
  const std::size_t length = TrimmedLength(home);
  if (home.empty() || path.size() <= length + 1 || !path.starts_with(std::string_view(home).substr(0, length)) ||
      path[length] != '/') {
    return false;
  }
  const std::vector<std::string_view> below = Components(std::string_view(path).substr(length));
  if (below.empty()) return false;
  for (std::string_view part : below) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

HomeWalkError ErrorOfFailedOpen(int error) {
  switch (error) {
    case ENOENT:
      return HomeWalkError::kMissing;
    case ELOOP:    // a link (O_NOFOLLOW)
    case ENOTDIR:  // a file, a FIFO, a device, or a link to one
      return HomeWalkError::kNotAPlainFolder;
    default:
      return HomeWalkError::kCannotOpen;
  }
}

}  // namespace

std::optional<UserHome> homeContaining(const std::string& path) {
  std::vector<uid_t> users;
  if (std::optional<ConsoleUser> console = consoleUser()) users.push_back(console->uid);
  users.push_back(effectiveUserId());
  for (uid_t user : users) {
    std::optional<std::string> home = homeFolderOf(user);
    if (!home || !LiesBelow(path, *home)) continue;
    home->resize(TrimmedLength(*home));
    if (home->empty()) *home = "/";
    return UserHome{std::move(*home), user};
  }
  return std::nullopt;
}

HomeWalk walkHomeFolder(const std::string& path, std::size_t madeLevels, mode_t mode) {
  // No look-up switches the effective user while the walk runs: it makes
  // and opens as this process's own user, and knows whose home it is in.
  MutexLock hold(effectiveUserMutex());
  HomeWalk walk;
  std::optional<UserHome> home = homeContaining(path);
  if (!home) {
    walk.error = HomeWalkError::kNotInAHome;
    return walk;
  }
  walk.home = std::move(*home);
  UniqueFd at(::open(walk.home.path.c_str(), kFolderFlags));
  if (!at) {
    walk.error = ErrorOfFailedOpen(errno);
    return walk;
  }
  const std::size_t start = walk.home.path == "/" ? 0 : walk.home.path.size();
  const std::vector<std::string_view> levels = Components(std::string_view(path).substr(start));
  const std::size_t firstMade = levels.size() - std::min(madeLevels, levels.size());
  const bool forAnotherUser = walk.home.user != effectiveUserId();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string name(levels[i]);
    UniqueFd child(::openat(at.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    bool made = false;
    if (!child && errno == ENOENT && i >= firstMade) {
      // Made relative to the open parent: a link planted in the path since
      // cannot move where the folder goes.
      if (::mkdirat(at.get(), name.c_str(), mode) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        walk.error = HomeWalkError::kCannotMake;
        return walk;
      }
      child.reset(::openat(at.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (!child) {
      walk.error = ErrorOfFailedOpen(errno);
      return walk;
    }
    if (made && forAnotherUser &&
        ::fchown(child.get(), walk.home.user, static_cast<gid_t>(-1)) != 0) {
      // Not privileged: the folder stays ours. (Made by root in another
      // user's home, it becomes hers, so that her own programs can use it.)
    }
    at = std::move(child);
  }
  walk.folder = std::move(at);
  return walk;
}

std::optional<std::string> folderPathOf(int folder) {
  struct stat opened {};
  if (folder < 0 || ::fstat(folder, &opened) != 0 || !S_ISDIR(opened.st_mode)) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  std::string name(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return std::nullopt;
  name.resize(static_cast<std::size_t>(length));
  // A removed folder reads "... (deleted)", a moved one its new name: only a
  // name that still leads, without a link, to the same folder is given.
  struct stat named {};
  if (name.front() != '/' || ::lstat(name.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return std::nullopt;
  }
  return name;
}

}  // namespace platform
