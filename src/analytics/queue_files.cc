#include "analytics/queue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/unique_fd.h"
#include "platform/users.h"

namespace velmo::qel::analytics {

std::optional<uid_t> OwnerForCreatedFiles() {
  if (platform::effectiveUserId() != 0) return std::nullopt;
  auto user = platform::consoleUser();
  if (!user || user->uid == 0) return std::nullopt;
  return user->uid;
}

bool CreatePrivateFolder(const std::string& path, std::optional<uid_t> owner) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    if (owner) (void)::lchown(path.c_str(), *owner, static_cast<gid_t>(-1));
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreatePrivateFile(const std::string& path, std::optional<uid_t> owner) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno == EEXIST;
  if (owner) (void)::fchown(fd.get(), *owner, static_cast<gid_t>(-1));
  return true;
}

}  // namespace velmo::qel::analytics
