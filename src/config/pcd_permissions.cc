#include "config/pcd_permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/pcd_paths.h"
#include "config/pcd_result.h"
#include "foundation/unique_fd.h"
#include "platform/admin_group.h"
#include "platform/users.h"

namespace tavi::config {

bool PCDApplyEntryAttributes(const std::string& path, PCDEntryKind kind, const PCDEntryOwner* owner,
                             mode_t mode) {
  // A database file is opened O_PATH: closing any other kind of descriptor
  // to it would drop the POSIX locks that SQLite connections of this process
  // hold on the file. O_PATH descriptors take part in no locking.
  const int flags = kind == PCDEntryKind::kFolder ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                                  : O_PATH | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return false;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return false;
  if (kind == PCDEntryKind::kFolder ? !S_ISDIR(status.st_mode)
                                    : !S_ISREG(status.st_mode) || status.st_nlink != 1) {
    return false;
  }
  if (owner != nullptr && (status.st_uid != owner->uid || status.st_gid != owner->gid)) {
    (void)::fchownat(fd.get(), "", owner->uid, owner->gid, AT_EMPTY_PATH);
  }
  if (kind == PCDEntryKind::kFolder) {
    (void)::fchmod(fd.get(), mode);
  } else {
    // fchmod refuses O_PATH descriptors; the descriptor's own /proc entry
    // names exactly the file that was opened.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    (void)::chmod(self.c_str(), mode);
  }
  return true;
}

int PCDRepairPermissions(const std::string& folder, const std::string& file, bool shared) {
  const PCDEntryOwner rootAdmin{0, platform::adminGroupId()};
  const PCDEntryOwner* owner = platform::effectiveUserId() == 0 ? &rootAdmin : nullptr;
  PCDApplyEntryAttributes(folder, PCDEntryKind::kFolder, owner, shared ? 01777 : 0755);
  std::string path;
  if (PCDPathJoin(folder, file, &path)) {
    PCDApplyEntryAttributes(path, PCDEntryKind::kFile, owner, shared ? 0666 : 0644);
    if (shared) PCDApplyEntryAttributes(path + "-journal", PCDEntryKind::kFile, owner, 0666);
  }
  return ToCode(PCDResult::kSuccess);
}

}  // namespace tavi::config
