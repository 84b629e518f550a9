#include "platform/admin_group.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace platform {
namespace {

std::optional<gid_t> groupNamed(const char* name) {
  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  struct group entry {};
  struct group* found = nullptr;
  for (;;) {
    int rc = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return found->gr_gid;
  }
}

}  // namespace

gid_t adminGroupId() {
  static const gid_t group = [] {
    if (auto sudo = groupNamed("sudo")) return *sudo;
    if (auto adm = groupNamed("adm")) return *adm;
    return static_cast<gid_t>(0);
  }();
  return group;
}

}  // namespace platform
