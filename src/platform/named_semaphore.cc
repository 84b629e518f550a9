#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sandbox.h"
#include "platform/users.h"

namespace platform {
namespace {

// glibc keeps a named semaphore as the file "sem." + name (without its "/")
// in the POSIX shared-memory folder.
std::string semaphoreFilePath(const std::string& systemName) {
  return "/dev/shm/sem." + systemName.substr(1);
}

timespec monotonicDeadline(std::chrono::milliseconds bound) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long millis = bound.count() < 0 ? 0 : bound.count();
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(millis / 1000);
  long nanos = now.tv_nsec + static_cast<long>((millis % 1000) * 1000000);
  deadline.tv_sec += nanos / 1000000000;
  deadline.tv_nsec = nanos % 1000000000;
  return deadline;
}

}  // namespace

std::optional<std::string> namedSemaphoreSystemName(const std::string& name) {
  if (name.size() < 2 || name.front() != '/' || name.find('/', 1) != std::string::npos) {
    return std::nullopt;
  }
  auto root = sandboxRoot();
  if (!root) return name;
  struct stat info {};
  if (::stat(root->c_str(), &info) != 0) return std::nullopt;
  return name + "." + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::open(const std::string& name,
                                                     const NamedSemaphoreOptions& options) {
  auto systemName = namedSemaphoreSystemName(name);
  if (!systemName) {
    errno = EINVAL;
    return nullptr;
  }
  // The handle is closed again when its owner cannot be allocated.
  auto adopt = [&](sem_t* handle, bool created) {
    try {
      return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(name, *systemName, handle, created));
    } catch (...) {
      ::sem_close(handle);
      throw;
    }
  };
  // Create exclusively first, so that we know whether this process made it
  // (and so whether it is ours to give away); else open the existing one.
  // Another process may create or remove the name between the two calls, so
  // a few rounds are allowed.
  for (int round = 0; round < 8; ++round) {
    sem_t* handle = ::sem_open(systemName->c_str(), O_CREAT | O_EXCL, 0600, 1u);
    if (handle != SEM_FAILED) {
      if (options.ownerWhenCreatedByRoot && effectiveUserId() == 0) {
        // Best effort: without it only root's processes could open the name.
        (void)::fchownat(AT_FDCWD, semaphoreFilePath(*systemName).c_str(),
                         *options.ownerWhenCreatedByRoot, static_cast<gid_t>(-1),
                         AT_SYMLINK_NOFOLLOW);
      }
      return adopt(handle, true);
    }
    if (errno != EEXIST) return nullptr;
    handle = ::sem_open(systemName->c_str(), 0);
    if (handle != SEM_FAILED) {
      return adopt(handle, false);
    }
    if (errno != ENOENT) return nullptr;
  }
  return nullptr;
}

NamedSemaphore::~NamedSemaphore() { ::sem_close(handle_); }

SemaphoreWait NamedSemaphore::timedWait(std::chrono::milliseconds bound) {
  // One absolute deadline, so that signals do not stretch the bound.
  const timespec deadline = monotonicDeadline(bound);
  for (;;) {
    if (::sem_clockwait(handle_, CLOCK_MONOTONIC, &deadline) == 0) return SemaphoreWait::Acquired;
    if (errno == EINTR) continue;
    return errno == ETIMEDOUT ? SemaphoreWait::TimedOut : SemaphoreWait::Failed;
  }
}

bool NamedSemaphore::tryWait() {
  for (;;) {
    if (::sem_trywait(handle_) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool NamedSemaphore::post() { return ::sem_post(handle_) == 0; }

bool NamedSemaphore::postIfZero() {
  auto current = value();
  if (!current || *current > 0) return false;
  return post();
}

std::optional<int> NamedSemaphore::value() const {
  int current = 0;
  if (::sem_getvalue(handle_, &current) != 0) return std::nullopt;
  // Linux reports 0, never a negative count of waiters.
  return current < 0 ? 0 : current;
}

}  // namespace platform
