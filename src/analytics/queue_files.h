// Safe creation and opening of the queue's folder and file.
//
// A root process (an installer) works in the console user's home, where that
// user can place symbolic links. So the folder chain is resolved first
// (ResolvePlainFolder, foundation/files.h), the queue's own folder and file
// must not be links, the folder is made 0700 and the file 0600 (created
// exclusively, never through a link), and both are given to the console user
// when a root process makes them.
//
// Threads: any; the queue calls these under its process mutex. No logging;
// failures are answered.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmo::qel::analytics {

// The console user's uid when this process's effective user is root and the
// console user is another user; else none (nothing to give away).
std::optional<uid_t> OwnerForCreatedFiles();

// Makes one folder level with mode 0700 and gives it to `owner` when set.
// True when it was made, or already is a folder (not a link to one).
bool CreatePrivateFolder(const std::string& path, std::optional<uid_t> owner);

// Creates the file with mode 0600 (O_CREAT|O_EXCL|O_NOFOLLOW) and gives it to
// `owner` when set. An entry already in place is left for the open to judge;
// false only when creation failed for another reason.
bool CreatePrivateFile(const std::string& path, std::optional<uid_t> owner);

}  // namespace velmo::qel::analytics
