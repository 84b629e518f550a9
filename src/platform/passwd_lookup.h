// Thread-safe passwd lookups shared by the layer's files (getpwuid_r).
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

}  // namespace platform::internal
