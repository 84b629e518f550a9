// POSIX named semaphores shared by the processes of the family.
//
// Names: outside sandbox mode a name is used exactly as given
// ("/AnalyticsQueueSemaphore"). Under KVX_PLATFORM_ROOT every name gets the
// suffix "." + the root folder's device number + "." + its inode number
// (decimal), so tests and parallel runs never share a semaphore. A semaphore
// of one user's own (perUserSemaphoreName) carries that user's uid before it.
//
// A semaphore is created with mode 0600 and value 1 and is never unlinked:
// unlinking would end the exclusion between processes that still hold the old
// one. Waits are always bounded (CLOCK_MONOTONIC, repeated on EINTR); the
// caller decides what a time-out means. Because a holder that died never
// posts, a caller that enters past a time-out releases with postIfZero(),
// which keeps the value at most 1.
//
// The names are one machine-wide namespace: any local user may create a name
// first (with mode 0666) and keep taking it, and so make every process of the
// family wait. So open() uses a semaphore only when the file that holds it
// ("/dev/shm/sem." + name) belongs to root or to the user whose files the
// semaphore guards, and no one else may write it. The test is made on the
// very file sem_open mapped: its device and inode (from /proc/self/maps) must
// be those of the file at the name, opened without following a link, whose
// owner and mode are then read. A semaphore that fails the test is closed,
// and the caller goes on without it (open() says why).
//
// Threads: a NamedSemaphore may be used from any thread; it holds no lock of
// its own (a semaphore is not owned by a thread, so any thread may post).
// Failures are answered; only open() can throw, std::bad_alloc, and then
// leaves nothing open. open() gives the caller sole ownership
// of the handle; destroying it closes the handle (sem_close) and leaves the
// name in place.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The name handed to sem_open for `name` ("/X" -> "/X" or "/X.<dev>.<ino>").
// None in sandbox mode when the root folder cannot be read, and for a name
// that does not start with "/" or holds another "/".
std::optional<std::string> namedSemaphoreSystemName(const std::string& name);

// The name of `user`'s own semaphore of the family `name`: name + "." + the
// uid in decimal ("/AnalyticsQueueSemaphore.501"); the sandbox suffix
// follows it in the system name.
std::string perUserSemaphoreName(const std::string& name, uid_t user);

struct NamedSemaphoreOptions {
  // When this process creates the semaphore while its effective user is root,
  // the semaphore is given to this user, so that the user's own processes can
  // still open it under mode 0600.
  std::optional<uid_t> ownerWhenCreatedByRoot = std::nullopt;
  // The user whose files the semaphore guards: a semaphore whose file belongs
  // to neither root nor this user is not used. None: this process's
  // effective user.
  std::optional<uid_t> guardedUser = std::nullopt;
};

// Why open() gave no semaphore.
struct NamedSemaphoreRefusal {
  enum class Reason {
    kNone,
    kCannotOpen,  // sem_open failed, or the name is invalid (`error`)
    kForeign,     // its file belongs to another user, or others may write it
    kUnverified,  // the file at the name is not the one sem_open mapped
  };
  Reason reason = Reason::kNone;
  int error = 0;    // kCannotOpen: the errno
  uid_t owner = 0;  // kForeign: the file's owner and mode
  mode_t mode = 0;

  // Why, in words ("its file belongs to uid 1002 with mode 0666", ...).
  std::string describe() const;
};

enum class SemaphoreWait {
  Acquired,  // the value was taken
  TimedOut,  // the bound passed without a post
  Failed,    // the wait itself failed (errno other than EINTR/ETIMEDOUT)
};

class NamedSemaphore {
 public:
  // Opens `name`, creating it (mode 0600, value 1) when missing; an existing
  // semaphore is opened with its current value. Null when the name is
  // invalid, sem_open fails, or the semaphore fails the owner test above;
  // `refusal`, when given, then says why.
  static std::unique_ptr<NamedSemaphore> open(const std::string& name,
                                              const NamedSemaphoreOptions& options = {},
                                              NamedSemaphoreRefusal* refusal = nullptr);

  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Waits at most `bound` for the value (a bound of 0 or less tries once).
  SemaphoreWait timedWait(std::chrono::milliseconds bound);
  // Takes the value when it is free; never blocks.
  bool tryWait();
  // sem_post; false when it fails.
  bool post();
  // Posts only when the value is 0, so a release after a forced entry never
  // lifts the value above 1. True when it posted. (Two releasers racing
  // between the read and the post can still reach 2; the next pair of holders
  // brings it back, as each of them posts only at 0.)
  bool postIfZero();
  // The current value; none when it cannot be read.
  std::optional<int> value() const;

  // The name as given, and the name as opened.
  const std::string& name() const { return name_; }
  const std::string& systemName() const { return systemName_; }
  // Whether this open created the semaphore.
  bool created() const { return created_; }

 private:
  NamedSemaphore(std::string name, std::string systemName, sem_t* handle, bool created)
      : name_(std::move(name)), systemName_(std::move(systemName)), handle_(handle),
        created_(created) {}

  std::string name_;
  std::string systemName_;
  sem_t* handle_;
  bool created_;
};

}  // namespace platform
