#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <semaphore.h>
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

int CreateAndTakeOpenSemaphore(const std::string& name) {
  sem_t* semaphore = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 1);
  if (semaphore == SEM_FAILED) return 1;
  if (::chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666) != 0) return 2;
  if (::sem_wait(semaphore) != 0) return 3;
  return 0;
}

}  // namespace tavi_test
