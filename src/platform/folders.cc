/*
 * Turns a domain and a folder type into a path below the real root or the sandbox root. findFolder
 * picks the domain root, then the part below it, applies the length limit and only then looks at
 * the disk. For the user domain the root comes from homeFolderOf, which builds a name without
 * testing it, so findFolder makes that test itself.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/passwd_lookup.h"
#include "platform/sandbox.h"
#include "platform/users.h"

namespace platform {
namespace {

// Adds a slash only where one is missing: "/" with "System" gives "/System", and both "/r" and
// "/r/" give "/r/System". An empty root counts as "/".
std::string join(const std::string& root, const std::string& relative) {
  if (root.empty() || root == "/") return "/" + relative;
  if (root.back() == '/') return root + relative;
  return root + "/" + relative;
}

std::string localRoot() { return sandboxRoot().value_or("/"); }

}  // namespace

std::optional<std::string> homeFolderOf(unsigned int uid) {
  auto root = sandboxRoot();
  auto entry = internal::lookupPasswd(static_cast<uid_t>(uid));
  if (!root) {
    if (!entry || entry->home.empty()) return std::nullopt;
    return entry->home;
  }
  // From here on a sandbox is in use. A passwd name holding a slash is passed over, since it would
  // add levels below "Users"; uid 501 then gives "Users/501".
  std::string name;
  auto console = consoleUser();
  if (console && console->uid == uid) {
    name = console->name;
  } else if (entry && !entry->name.empty() && entry->name.find('/') == std::string::npos) {
    name = entry->name;
  } else {
    name = std::to_string(uid);
  }
  return join(*root, "Users/" + name);
}

std::optional<std::string> findFolder(Domain domain, FolderType type, bool create,
                                      std::size_t maxBytes) {
  std::string root;
  switch (domain) {
    case Domain::User: {
      auto home = homeFolderOf(effectiveUserId());
      if (!home) return std::nullopt;
      root = *home;
      break;
    }
    case Domain::Local:
      root = localRoot();
      break;
    case Domain::System:
      root = join(localRoot(), "System");
      break;
  }

  std::string relative;
  switch (type) {
    case FolderType::Home:
      if (domain != Domain::User) return std::nullopt;
      break;
    case FolderType::Library:
      relative = "Library";
      break;
    case FolderType::ApplicationSupport:
      relative = "Library/Application Support";
      break;
    case FolderType::Frameworks:
      relative = "Library/Frameworks";
      break;
    case FolderType::Preferences:
      if (domain != Domain::User) return std::nullopt;
      relative = "Library/Preferences";
      break;
    default:
      return std::nullopt;
  }

  std::string path = relative.empty() ? root : join(root, relative);
  // The extra byte leaves room for a terminating NUL: with 1024, the longest path returned has
  // 1023 bytes.
  if (path.size() + 1 > maxBytes) return std::nullopt;
  // The domain root (a home in particular) is never made here.
  if (!isDirectoryAt(root)) return std::nullopt;
  // The subtraction below yields where the relative part starts: for root "/home/a" and
  // "Library/Preferences" it is 27 - 19 = 8, just past the slash, so creation begins at "Library".
  if (relative.empty() || isDirectoryAt(path)) return path;
  // Every missing level below the root, mode 0755.
  if (!create || !createDirectoryLevels(path, path.size() - relative.size(), 0755)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace platform
