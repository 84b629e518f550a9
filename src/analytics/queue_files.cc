#include "analytics/queue_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/unique_fd.h"
#include "platform/users.h"

namespace velmo::qel::analytics {

uid_t QueueUserId() {
  const uid_t own = platform::effectiveUserId();
  // Only root may take another user's effective id for the folder look-up:
  // any other process that tries finds its own home.
  std::optional<platform::ConsoleUser> console = platform::consoleUser();
  if (console && (own == 0 || own == console->uid)) return console->uid;
  return own;
}

std::optional<uid_t> OwnerForCreatedFiles() {
  if (platform::effectiveUserId() != 0) return std::nullopt;
  const uid_t user = QueueUserId();
  if (user == 0) return std::nullopt;
  return user;
}

QueueFileOpening OpenQueueFile(int folder, const std::string& name, std::optional<uid_t> owner,
                               struct stat& identity) {
  bool created = false;
  {
    UniqueFd made(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    if (made) {
      created = true;
      if (owner) (void)::fchown(made.get(), *owner, static_cast<gid_t>(-1));
    } else if (errno != EEXIST) {
      return QueueFileOpening::kFailed;
    }
  }
  // O_PATH takes no part in the file's locks and opens a FIFO without
  // waiting; with O_NOFOLLOW a link is opened as itself and refused below.
  UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return errno == ENOENT ? QueueFileOpening::kFailed : QueueFileOpening::kNotAPlainFile;
  if (::fstat(entry.get(), &identity) != 0) return QueueFileOpening::kFailed;
  if (!S_ISREG(identity.st_mode)) return QueueFileOpening::kNotAPlainFile;
  return created ? QueueFileOpening::kCreated : QueueFileOpening::kOpened;
}

bool HoldsQueueFile(sqlite3* connection, const std::string& path, const struct stat& identity) {
  int moved = 1;
  struct stat named {};
  return sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == identity.st_dev && named.st_ino == identity.st_ino;
}

}  // namespace velmo::qel::analytics
