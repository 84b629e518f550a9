// The console user's Application Support folder, under which the event
// queue lives, and the folder and file functions the queue's file is made
// with. Members of PlatformInfo, the family of free functions through which
// the analytics pipeline reads the facts of the machine, the user and the
// process (with event_time_text.h, os_facts.h, executable_facts.h,
// preferred_locale.h and assign_from_c_string.h).
//
// The family's rules: a member answers true or false and delivers its value
// through its out-parameter, which is left as it was whenever the answer is
// false. None logs (the callers decide what to report), none keeps state, and
// every member may be called from any thread. Texts are byte strings, paths
// UTF-8. The members belong to the analytics namespace; the family's name may
// qualify them where that reads better (PlatformInfo::GetUserRoamingFolder).
#pragma once

#include <string>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

// The console user's Application Support folder, without a trailing "/",
// created when missing. The lookup runs under the console user's effective
// id when that differs from the process's own (an installer running as root
// finds the folder of the user at the console); the library's effective-user
// mutex is held from reading the id to switching back. The missing levels
// ("Library", "Library/Application Support", mode 0755) are made back under
// the process's own id through the one walk below a home
// (platform/home_folders.h), and given to the user when made in her home.
// False when the folder cannot be found or created, when a link (or anything
// but a folder) stands at either level, when its path needs more than 1024
// bytes, or when it is not valid UTF-8.
bool GetUserRoamingFolder(std::string& folder);

// Creates one folder level (mode 0755); an existing entry counts as success.
// A folder made in the console user's home (platform::homeContaining) by a
// process of another user is given to the console user.
bool CreateFolder(const std::string& path);

// Replaces `path` by the path without its last component ("/a/b.db" ->
// "/a", "/a/b/" -> "/a", "b" -> ""). False, the path unchanged, when it is
// not valid UTF-8.
bool GetParentFolder(std::string& path);

// True for an empty path; otherwise whether an entry of that name exists.
bool FileExists(const std::string& path);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
