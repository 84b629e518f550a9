/*
 * Builds the paths of the databases, tests what stands at them and makes missing folders. The
 * tests share one lstat helper, so a link is judged as itself. Folder making climbs to the nearest
 * existing ancestor, then creates downwards one level at a time; the chain check is a separate
 * walk from the top that changes nothing.
 */
#include "config/pcd_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

#include "config/pcd_permissions.h"
#include "config/pcd_result.h"
#include "foundation/files.h"
#include "platform/folders.h"
#include "platform/users.h"

namespace {

// The longest a and b may be together.
constexpr std::size_t kPathJoinLimit = 1024;

// Any lstat failure counts as no entry, a denied search as much as a missing name. A dangling link
// does count as an entry.
bool LstatMode(const std::string& path, mode_t* mode) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  *mode = status.st_mode;
  return true;
}

}  // namespace

bool GetPCDSupportFolder(std::string* out) {
  auto support =
      platform::findFolder(platform::Domain::Local, platform::FolderType::ApplicationSupport, false,
                           std::numeric_limits<std::size_t>::max());
  if (!support) return false;
  *out = *support + "/Velmo";
  return true;
}

bool PCDPathJoin(std::string_view a, std::string_view b, std::string* out) {
  // The added "/" is not counted: 1000 and 24 bytes pass and give 1025. Slashes dropped from b are
  // counted.
  if (a.size() + b.size() > kPathJoinLimit) return false;
  std::string joined(a);
  if (!b.empty()) {
    const std::size_t start = b.find_first_not_of('/');
    if (joined.empty() || joined.back() != '/') joined += '/';
    // "/a" with "//b" gives "/a/b"; a b of slashes alone adds just the separator, "/a/".
    if (start != std::string_view::npos) joined += b.substr(start);
  }
  *out = std::move(joined);
  return true;
}

bool PCDPathExists(const std::string& path) {
  mode_t mode = 0;
  return LstatMode(path, &mode);
}

bool PCDIsRegularFile(const std::string& path) {
  mode_t mode = 0;
  return LstatMode(path, &mode) && S_ISREG(mode);
}

bool PCDIsDirectory(const std::string& path) {
  mode_t mode = 0;
  return LstatMode(path, &mode) && S_ISDIR(mode);
}

bool PCDParentFolder(const std::string& path, std::string* out) {
  const char* parent = PathDirName(path.c_str());
  if (parent == nullptr) return false;
  *out = parent;
  return true;
}

int PCDCheckFolderChain(const std::string& folder) {
  // Every prefix that ends before a "/" names a folder on the way, then the
  // folder itself. A leading "/" (the root) needs no test.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    // In "/a//b/c" the second slash of the pair is skipped, so the tests are "/a", "/a//b" and the
    // whole. For "/a/" the prefix "/a" matters: lstat follows a link when the path ends in a
    // slash.
    if (folder[slash - 1] == '/') continue;
    if (!PCDIsDirectory(folder.substr(0, slash))) return ToCode(PCDResult::kIOError);
  }
  return PCDIsDirectory(folder) ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kIOError);
}

int PCDCreateFolderTree(const std::string& folder) {
  mode_t mode = 0;
  if (LstatMode(folder, &mode)) {
    return S_ISDIR(mode) ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kIOError);
  }
  std::string parent;
  if (!PCDParentFolder(folder, &parent)) return ToCode(PCDResult::kIOError);
  // dirname answers "/" for "/" and "." for "."; without this test the recursion would not end
  // there.
  if (parent != folder) {
    const int result = PCDCreateFolderTree(parent);
    if (result != 0) return result;
  }
  return PCDMakeFolder(folder);
}

int PCDMakeFolder(const std::string& folder) {
  if (platform::effectiveUserId() != 0) return ToCode(PCDResult::kPermission);
  if (::mkdir(folder.c_str(), 0777) != 0) {
    switch (errno) {
      case EACCES:
        return ToCode(PCDResult::kPermission);
      case ENAMETOOLONG:
        return ToCode(PCDResult::kBadArgument);
      case EEXIST:
        // Another process may have made the folder since the caller's test. It then counts as
        // success, but its mode is left alone.
        return PCDIsDirectory(folder) ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kIOError);
      default:
        return ToCode(PCDResult::kIOError);
    }
  }
  // What mkdir(0777) gives under a umask of 002, whatever this process's
  // umask is; changing the umask would race with other threads.
  PCDSetEntryMode(folder, PCDEntryKind::kFolder, 0775);
  // Also reached when the mode could not be set, as the folder exists.
  return ToCode(PCDResult::kSuccess);
}

void PCDAfterCommitHook(const std::string&) {}
