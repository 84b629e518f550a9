#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "platform/sandbox.h"
#include "platform/unique_fd.h"
#include "platform/users.h"

namespace platform {
namespace {

// glibc keeps a named semaphore as the file "sem." + name (without its "/")
// in the POSIX shared-memory folder.
std::string semaphoreFilePath(const std::string& systemName) {
  return "/dev/shm/sem." + systemName.substr(1);
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The file mapped at `address`, from the process's own mapping list
// (readable by every process, unlike the map_files links).
std::optional<FileIdentity> mappedFileAt(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    std::uintmax_t start = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::uintmax_t inode = 0;
    // start-end perms offset major:minor inode [path]
    if (std::sscanf(line.c_str(), "%jx-%*x %*s %*x %x:%x %ju", &start, &major, &minor, &inode) !=
        4) {
      continue;
    }
    if (start != wanted) continue;
    return FileIdentity{static_cast<dev_t>(makedev(major, minor)), static_cast<ino_t>(inode)};
  }
  return std::nullopt;
}

// Whether the semaphore sem_open mapped at `handle` may be used for
// `guarded`'s files: its file belongs to root or to that user and no one
// else may write it.
NamedSemaphoreRefusal checkOwner(const std::string& systemName, sem_t* handle, uid_t guarded) {
  NamedSemaphoreRefusal refusal;
  std::optional<FileIdentity> mapped = mappedFileAt(handle);
  // O_PATH: no access to the file is needed to read its status.
  UniqueFd file(::open(semaphoreFilePath(systemName).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!mapped || !file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_dev != mapped->device || info.st_ino != mapped->inode) {
    refusal.reason = NamedSemaphoreRefusal::Reason::kUnverified;
    return refusal;
  }
  if ((info.st_uid != 0 && info.st_uid != guarded) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refusal.reason = NamedSemaphoreRefusal::Reason::kForeign;
    refusal.owner = info.st_uid;
    refusal.mode = info.st_mode & 07777;
  }
  return refusal;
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

std::string perUserSemaphoreName(const std::string& name, uid_t user) {
  return name + "." + std::to_string(static_cast<unsigned long long>(user));
}

std::string NamedSemaphoreRefusal::describe() const {
  char text[128];
  switch (reason) {
    case Reason::kNone:
      return "it is in use";
    case Reason::kCannotOpen:
      std::snprintf(text, sizeof text, "it cannot be opened (errno %d)", error);
      return text;
    case Reason::kForeign:
      std::snprintf(text, sizeof text, "its file belongs to uid %llu with mode %04o",
                    static_cast<unsigned long long>(owner), static_cast<unsigned>(mode));
      return text;
    case Reason::kUnverified:
      return "its file is not the one that was opened";
  }
  return "";
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::open(const std::string& name,
                                                     const NamedSemaphoreOptions& options,
                                                     NamedSemaphoreRefusal* refusal) {
  NamedSemaphoreRefusal ignored;
  NamedSemaphoreRefusal& why = refusal != nullptr ? *refusal : ignored;
  why = NamedSemaphoreRefusal{};
  auto cannotOpen = [&why] {
    why.reason = NamedSemaphoreRefusal::Reason::kCannotOpen;
    why.error = errno;
    return nullptr;
  };
  auto systemName = namedSemaphoreSystemName(name);
  if (!systemName) {
    errno = EINVAL;
    return cannotOpen();
  }
  const uid_t guarded = options.guardedUser.value_or(effectiveUserId());
  // The handle is closed again when it may not be used or its owner cannot
  // be allocated.
  auto adopt = [&](sem_t* handle, bool created) -> std::unique_ptr<NamedSemaphore> {
    try {
      why = checkOwner(*systemName, handle, guarded);
      if (why.reason != NamedSemaphoreRefusal::Reason::kNone) {
        ::sem_close(handle);
        return nullptr;
      }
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
    if (errno != EEXIST) return cannotOpen();
    handle = ::sem_open(systemName->c_str(), 0);
    if (handle != SEM_FAILED) {
      return adopt(handle, false);
    }
    if (errno != ENOENT) return cannotOpen();
  }
  return cannotOpen();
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
