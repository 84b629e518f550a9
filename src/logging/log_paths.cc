#include "logging/log_paths.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/autorelease_pool.h"
#include "foundation/unique_fd.h"
#include "platform/console_user_folder.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/home_folders.h"
#include "platform/nspath.h"
#include "platform/users.h"

namespace tavi {

namespace {

// The path operations stand for Foundation calls, each inside its own pool
// (AutoreleasePoolScope).

constexpr std::size_t kLogsFolderBufferSize = 512;

// A text Foundation cannot take (not UTF-8) gives no result.
bool Usable(const char* text) { return text != nullptr && platform::nspath::isValidUtf8(text); }

UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool GetHomeFolder(std::string& folder) {
  std::optional<std::string> home =
      platform::findFolder(platform::Domain::User, platform::FolderType::Home, true, 1024);
  if (!home) return false;
  folder = *home;
  return true;
}

bool GetConsoleUserHomeFolder(std::string& folder) {
  std::optional<std::string> home = platform::findFolderAsConsoleUser(
      platform::Domain::User, platform::FolderType::Home, true, 1024,
      platform::WhenSwitchFails::kFindNothing);
  if (!home) return false;
  folder = *home;
  return true;
}

bool GetLogsFolder(std::string& folder) {
  std::string home;
  if (!GetConsoleUserHomeFolder(home)) return false;
  char buffer[kLogsFolderBufferSize];
  int length = std::snprintf(buffer, sizeof buffer, "%s/Library/Logs", home.c_str());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  // Made and opened through the one walk below a home, never through a
  // link: a link planted at "Library" or "Library/Logs" would have a root
  // host make folders and a 0666 log wherever it points.
  if (!platform::walkHomeFolder(std::string(buffer, static_cast<std::size_t>(length)), 2, 0700)) {
    return false;
  }
  folder.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

UniqueFd OpenLogFolder(const std::string& folder) {
  platform::HomeWalk walk = platform::walkHomeFolder(folder);
  if (walk.error != platform::HomeWalkError::kNotInAHome) return std::move(walk.folder);
  return OpenFolder(folder);
}

bool ChangePathExtension(std::string& path, const char* extension) {
  AutoreleasePoolScope pool;
  if (!Usable(path.c_str()) || !Usable(extension)) return false;
  std::optional<std::string> changed = platform::nspath::appendingPathExtension(
      platform::nspath::deletingPathExtension(path), extension);
  if (!changed) return false;
  path = std::move(*changed);
  return true;
}

bool AppendPathComponent(std::string& path, const char* component) {
  AutoreleasePoolScope pool;
  if (!Usable(path.c_str()) || !Usable(component)) return false;
  path = platform::nspath::appendingPathComponent(path, component);
  return true;
}

bool DeleteLastPathComponent(std::string& path) {
  AutoreleasePoolScope pool;
  if (!Usable(path.c_str())) return false;
  path = platform::nspath::deletingLastPathComponent(path);
  return true;
}

bool CreateDirectoryPath(const char* path) {
  AutoreleasePoolScope pool;
  if (!Usable(path)) return false;
  return platform::createDirectoryWithIntermediates(path);
}

bool IsFile(const char* path) {
  AutoreleasePoolScope pool;
  bool isDirectory = false;
  return Usable(path) && platform::fileExists(path, &isDirectory) && !isDirectory;
}

bool IsDirectory(const char* path) {
  AutoreleasePoolScope pool;
  bool isDirectory = false;
  return Usable(path) && platform::fileExists(path, &isDirectory) && isDirectory;
}

bool IsBareFileName(const char* name) {
  AutoreleasePoolScope pool;
  if (!Usable(name)) return false;
  return platform::nspath::lastPathComponent(name) == name;
}

bool GetBaseName(const char* path, std::string& name) {
  name.clear();
  if (path == nullptr) return false;
  // basename may change its argument: work on a copy.
  std::vector<char> copy(path, path + std::char_traits<char>::length(path) + 1);
  const char* base = ::basename(copy.data());
  if (base == nullptr || *base == '\0') return false;
  name = base;
  return true;
}

bool GetFileSize(const char* path, std::uint64_t& size) {
  AutoreleasePoolScope pool;
  if (!Usable(path)) return false;
  std::optional<std::uint64_t> found = platform::itemFileSize(path);
  if (!found) return false;
  size = *found;
  return true;
}

bool DeletePathExtension(std::string& path) {
  AutoreleasePoolScope pool;
  if (!Usable(path.c_str())) return false;
  path = platform::nspath::deletingPathExtension(path);
  return true;
}

bool AppendPathExtension(std::string& path, const char* extension) {
  AutoreleasePoolScope pool;
  if (!Usable(path.c_str()) || !Usable(extension)) return false;
  std::optional<std::string> extended = platform::nspath::appendingPathExtension(path, extension);
  if (!extended) return false;
  path = std::move(*extended);
  return true;
}

bool GetPathExtension(const char* path, std::string& extension) {
  if (path == nullptr) return false;
  std::string_view text(path);
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  extension.assign(text.substr(dot + 1));
  return true;
}

}  // namespace tavi
