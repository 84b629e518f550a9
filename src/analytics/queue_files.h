// The queue's user, and the safe opening of the queue's file.
//
// The queue lives in the console user's home, where that user can place
// symbolic links, and a root process (an installer) works on it too. So its
// folder is reached through the one walk below a home
// (platform/home_folders.h: every level opened without following a link,
// "Velmo/TAVI" made 0700 relative to "Velmo" and given to the home's user),
// and its file is made relative to that folder's descriptor: 0600, created
// exclusively, never through a link, and given to the home's user when
// another user (root) made it. SQLite then opens the file by the folder's
// kernel name, which has no link on it, with SQLITE_OPEN_NOFOLLOW and
// without leave to create it, and the file it opened is checked to be the
// one in the walked folder.
//
// Threads: any; the queue calls these under its process mutex. No logging;
// failures are answered.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace velmo::qel::analytics {

// The user whose queue this process works on: the console user when this
// process may look the queue up as that user (it runs as her, or as root),
// else the process's own effective user. Each user's processes have their
// own queue semaphores, named with this uid (platform::perUserSemaphoreName),
// and only semaphores of root or of this user are used.
uid_t QueueUserId();

// The owner to give the semaphores this process creates: QueueUserId() when
// this process's effective user is root and the queue is another user's;
// else none (nothing to give away).
std::optional<uid_t> OwnerForCreatedFiles();

enum class QueueFileOpening {
  kOpened,         // a regular file was there
  kCreated,        // the file was made
  kNotAPlainFile,  // a link, a FIFO, a folder, ... stands at the name
  kFailed,         // it could be neither made nor looked at (errno)
};

// Opens the queue file `name` in the open folder `folder` without following
// a link: a regular file there is taken as it is, a missing one is made
// (mode 0600, O_EXCL) and given to `owner` when set. `identity` receives the
// file's status (its device and inode name it). No descriptor of the file
// stays open: SQLite opens it itself, and closing another descriptor of the
// file later would drop the POSIX locks SQLite holds on it.
QueueFileOpening OpenQueueFile(int folder, const std::string& name, std::optional<uid_t> owner,
                               struct stat& identity);

// Whether the database `connection` opened by `path` holds the file
// `identity` names: SQLite's own test that its file is still the one at the
// path (SQLITE_FCNTL_HAS_MOVED), and the path's entry, not a link, being
// that file.
bool HoldsQueueFile(sqlite3* connection, const std::string& path, const struct stat& identity);

}  // namespace velmo::qel::analytics
