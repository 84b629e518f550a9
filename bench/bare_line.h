// The floor of one locked log line: a semop down on a private semaphore, one
// write(2) of the whole line to a file opened for appending, a semop up.
// What any cross-process line costs, whatever else an implementation does.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavi_bench {

class BareLockedWriter {
 public:
  explicit BareLockedWriter(const std::string& path) {
    semaphore_ = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    union {
      int val;
    } one{1};
    semctl(semaphore_, 1, SETVAL, one);
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (semaphore_ < 0 || fd_ < 0) std::abort();
  }
  ~BareLockedWriter() {
    ::close(fd_);
    semctl(semaphore_, 0, IPC_RMID);
  }
  BareLockedWriter(const BareLockedWriter&) = delete;
  BareLockedWriter& operator=(const BareLockedWriter&) = delete;

  void line(const std::string& text) const {
    struct sembuf down = {1, -1, SEM_UNDO};
    struct sembuf up = {1, 1, SEM_UNDO};
    semop(semaphore_, &down, 1);
    if (::write(fd_, text.data(), text.size()) < 0) std::abort();
    semop(semaphore_, &up, 1);
  }
  // Keeps the file small between rounds.
  void empty() const {
    if (::ftruncate(fd_, 0) != 0) std::abort();
  }

 private:
  int semaphore_ = -1;
  int fd_ = -1;
};

}  // namespace tavi_bench
