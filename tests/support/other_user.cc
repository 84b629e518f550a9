#include "support/other_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing.h"

namespace tavi_test {

bool BecomeUser(uid_t id) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
      ::setresuid(id, id, id) != 0) {
    return false;
  }
  ::umask(022);
  tavi_test::setSimulatedEffectiveUserId(id);
  return ::geteuid() == id;
}

}  // namespace tavi_test
