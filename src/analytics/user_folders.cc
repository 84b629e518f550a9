#include "analytics/user_folders.h"

#include <optional>

#include "foundation/autorelease_pool.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "logging/log_paths.h"
#include "platform/console_user_folder.h"
#include "platform/folders.h"
#include "platform/home_folders.h"
#include "platform/nspath.h"
#include "platform/users.h"

namespace velmo::qel::analytics {
inline namespace PlatformInfo {
namespace {

// Whether `path` names an entry strictly below the console user's home,
// without "." or ".." components that could lead out of it.
bool IsInConsoleUsersHome(const std::string& path) {
  std::optional<platform::ConsoleUser> user = platform::consoleUser();
  if (!user) return false;
  std::optional<platform::UserHome> home = platform::homeContaining(path);
  return home && home->user == user->uid;
}

}  // namespace

bool GetUserRoamingFolder(std::string& folder) {
  AutoreleasePoolScope pool;
  const std::optional<std::string> home = platform::findFolderAsConsoleUser(
      platform::Domain::User, platform::FolderType::Home, false, kPathBufferSize,
      platform::WhenSwitchFails::kLookUpAsOurselves);
  if (!home) return false;
  const std::string found =
      *home + (home->back() == '/' ? "" : "/") + "Library/Application Support";
  if (found.size() + 1 > kPathBufferSize || !platform::nspath::isValidUtf8(found)) return false;
  // Back under our own id, the missing levels are made (mode 0755) through
  // the one walk below a home: never through a link the user placed there,
  // and given to her when made in her home.
  if (!platform::walkHomeFolder(found, 2, 0755)) return false;
  folder = found;
  return true;
}

bool CreateFolder(const std::string& path) {
  bool existed = PathExists(path.c_str());
  if (MakeDirectory(path.c_str()) != 0) return false;
  if (!existed && IsInConsoleUsersHome(path)) platform::giveFolderToConsoleUser(path.c_str());
  return true;
}

bool GetParentFolder(std::string& path) { return tavi::DeleteLastPathComponent(path); }

bool FileExists(const std::string& path) { return path.empty() || PathExists(path.c_str()); }

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
