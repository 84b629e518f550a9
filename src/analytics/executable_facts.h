// The running executable's path and the file name of a path (the host's
// process name in events). Members of the PlatformInfo family
// (user_folders.h states its rules); any thread, no state, no logging.
#pragma once

#include <string>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

// The running executable's path as the platform reports it
// (platform/bundle.h), links and dot components left as they are. False when
// it needs more than 1024 bytes.
bool GetExecutablePath(std::string& path);

// The characters after the last "/" ("/usr/bin/tool" and "tool" give "tool",
// "/usr/bin/" gives ""). Always true.
bool GetFileNameFromPath(const std::string& path, std::string& name);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
