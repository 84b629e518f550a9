#include "config/pcd_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "config/pcd_permissions.h"
#include "config/pcd_result.h"
#include "foundation/files.h"
#include "foundation/unique_fd.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/users.h"

namespace tavi::config {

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

// The path with empty components dropped ("//", a trailing "/").
std::string Normalized(const std::string& path) {
  std::string out;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) out += "/" + path.substr(start, end - start);
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::size_t ComponentCount(const std::string& normalized) {
  return normalized == "/"
             ? 0
             : static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), '/'));
}

// True when `inner` is `outer` or lies below it (both normalized).
bool IsAtOrBelow(const std::string& inner, const std::string& outer) {
  if (outer == "/") return true;
  return inner == outer ||
         (inner.size() > outer.size() && inner.starts_with(outer) &&
          inner[outer.size()] == '/');
}

std::optional<std::string> NormalizedMakerFolder() {
  std::string maker;
  if (!GetPCDSupportFolder(&maker) || maker.empty() || maker.front() != '/') return std::nullopt;
  return Normalized(maker);
}

// The strict rule for a folder outside the maker's: every prefix that ends
// before a "/" names a folder on the way, then the folder itself. A leading
// "/" (the root) needs no test.
int CheckWholeChain(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    if (folder[slash - 1] == '/') continue;
    if (!PCDIsDirectory(folder.substr(0, slash))) return ToCode(PCDResult::kIOError);
  }
  return PCDIsDirectory(folder) ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kIOError);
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

int PCDResolveFolderChain(const std::string& folder, std::string* resolved) {
  const std::optional<std::string> maker = NormalizedMakerFolder();
  const std::string normalized = Normalized(folder);
  if (!maker || folder.empty() || folder.front() != '/' || !IsAtOrBelow(normalized, *maker)) {
    const int checked = CheckWholeChain(folder);
    if (checked == 0) *resolved = folder;
    return checked;
  }
  // The maker's folder and each level below it stay as they are; only what
  // lies above them is resolved.
  const std::size_t plainLevels = ComponentCount(normalized) - ComponentCount(*maker) + 1;
  std::optional<std::string> plain = ResolvePlainFolder(normalized, plainLevels);
  if (!plain) return ToCode(PCDResult::kIOError);
  *resolved = std::move(*plain);
  return ToCode(PCDResult::kSuccess);
}

bool PCDIsAboveMakerFolder(const std::string& folder) {
  const std::optional<std::string> maker = NormalizedMakerFolder();
  if (!maker || folder.empty() || folder.front() != '/') return false;
  const std::string normalized = Normalized(folder);
  return normalized != *maker && IsAtOrBelow(*maker, normalized);
}

int PCDCreateFolderTree(const std::string& folder) {
  mode_t mode = 0;
  if (LstatMode(folder, &mode)) {
    if (S_ISLNK(mode) && PCDIsAboveMakerFolder(folder)) {
      struct stat target {};
      if (::stat(folder.c_str(), &target) == 0) mode = target.st_mode;
    }
    return S_ISDIR(mode) ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kIOError);
  }
  std::string parent;
  if (!PCDParentFolder(folder, &parent)) return ToCode(PCDResult::kIOError);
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

bool PCDMoveAside(const std::string& folder, const std::string& file, std::string* movedTo) {
  std::string resolved;
  if (file.empty() || file.find('/') != std::string::npos ||
      PCDResolveFolderChain(folder, &resolved) != 0) {
    return false;
  }
  UniqueFd directory(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return false;
  UniqueFd entry(::openat(directory.get(), file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!entry || ::fstat(entry.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_nlink != 1) {
    return false;
  }
  const uid_t self = platform::effectiveUserId();
  if (self != 0 && self != status.st_uid) return false;

  const std::time_t seconds = static_cast<std::time_t>(platform::currentTime().seconds);
  std::tm utc{};
  char date[32];
  if (::gmtime_r(&seconds, &utc) == nullptr ||
      std::strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &utc) == 0) {
    return false;
  }
  const std::string base = file + ".damaged-" + date;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // RENAME_NOREPLACE: an earlier file moved aside within the same second
    // is never overwritten.
    if (::renameat2(directory.get(), file.c_str(), directory.get(), name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      *movedTo = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void PCDAfterCommitHook(const std::string&) {}

}  // namespace tavi::config
