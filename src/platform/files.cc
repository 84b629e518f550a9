/*
 * Queries and creates file system entries, reporting failure through return values.
 * createDirectoryLevels() works from left to right because mkdir() makes one level at a time and
 * needs the parent in place.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace platform {

bool isDirectoryAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryLevels(const std::string& path, std::size_t existing, unsigned int mode) {
  if (path.empty()) return false;
  // Walk the prefixes ending before each "/" past `existing`, then the whole
  // path.
  std::size_t pos = existing < path.size() ? existing : path.size();
  for (;;) {
    std::size_t slash = path.find('/', pos);
    std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    // "/a//b" with existing 0 gives "", "/a", "/a/" and "/a//b". The first and third are skipped,
    // and the size test also keeps back() off an empty string.
    if (prefix.size() > existing && prefix.back() != '/') {
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0) {
        // Another process may make the level between stat() and mkdir(), so EEXIST is accepted
        // when a folder now stands there.
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 &&
                 !(errno == EEXIST && isDirectoryAt(prefix))) {
        return false;
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return isDirectoryAt(path);
}

bool createDirectoryWithIntermediates(const std::string& path) {
  return createDirectoryLevels(path, 0, 0777);
}

bool fileExists(const std::string& path, bool* isDirectory) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (isDirectory != nullptr) *isDirectory = exists && S_ISDIR(st.st_mode);
  return exists;
}

std::optional<std::uint64_t> itemFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
