/*
 * Tries the group names in order on the first call and keeps that answer until the process ends.
 */
#include "platform/admin_group.h"

#include "platform/passwd_lookup.h"

namespace platform {

gid_t adminGroupId() {
  static const gid_t group = [] {
    if (auto sudo = internal::lookupGroupId("sudo")) return *sudo;
    if (auto adm = internal::lookupGroupId("adm")) return *adm;
    return static_cast<gid_t>(0);
  }();
  return group;
}

}  // namespace platform
