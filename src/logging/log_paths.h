// The logs folder and the path operations of the logging framework. Texts are
// UTF-8; every function may be called from any thread. A function that
// answers false leaves its out text unchanged unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/unique_fd.h"

namespace tavi {

// The console user's home + "/Library/Logs"; "Library" and "Library/Logs"
// are created (mode 0700) when missing, and given to the console user when a
// process of another user (root) created them. Both are made and opened
// through the one walk below a home (platform/home_folders.h), never through
// a link. False: no home, a link (or anything but a folder) at either, or a
// mkdir failed for another reason than an existing entry.
bool GetLogsFolder(std::string& folder);
// Opens `folder` for the *at calls of a log target. Below a user's home (the
// console user's, else the process's own) it is opened through the one walk
// below a home, so a link planted there is never followed; a folder
// elsewhere is opened as named. Holds nothing when it cannot be opened.
UniqueFd OpenLogFolder(const std::string& folder);
// The console user's home folder. Switches the effective user id to the
// console user's for the look-up, holding the library's effective-user mutex
// from reading the id to the switch back. False when the switch fails.
bool GetConsoleUserHomeFolder(std::string& folder);
// The home folder of the current effective user (at most 1024 bytes).
bool GetHomeFolder(std::string& folder);

// Replaces the extension of the last component by `extension`.
bool ChangePathExtension(std::string& path, const char* extension);
// path + "/" + component (an empty path gives the component alone).
bool AppendPathComponent(std::string& path, const char* component);
// The path without its last component.
bool DeleteLastPathComponent(std::string& path);
// mkdir -p with default attributes; true only when it succeeded.
bool CreateDirectoryPath(const char* path);
// The path exists and is not a folder (follows links).
bool IsFile(const char* path);
// The path exists and is a folder.
bool IsDirectory(const char* path);
// No "/" inside and none at the end.
bool IsBareFileName(const char* name);
// basename of a copy of the path into `name` (emptied first); false when it
// yields nothing.
bool GetBaseName(const char* path, std::string& name);

// The size of the entry at `path` (not following a link).
bool GetFileSize(const char* path, std::uint64_t& size);
// Removes the extension of the last component.
bool DeletePathExtension(std::string& path);
// path + "." + extension; false when no result can be formed.
bool AppendPathExtension(std::string& path, const char* extension);
// The text after the last "." of the whole path; false when there is none.
bool GetPathExtension(const char* path, std::string& extension);

}  // namespace tavi
