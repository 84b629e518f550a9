// Thread-safe passwd and group lookups shared by the layer's files
// (getpwuid_r, getgrnam_r); implemented in users.cc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::internal {

struct PasswdEntry {
  std::string name;
  std::string home;
};

// None when the uid has no passwd entry.
std::optional<PasswdEntry> lookupPasswd(uid_t uid);

// The id of the group named `name`; none when there is no such group.
std::optional<gid_t> lookupGroupId(const char* name);

}  // namespace platform::internal
