#include "logging/process_shared_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "logging/log_testing.h"
#include "platform/clock.h"
#include "platform/never_destroyed.h"

namespace tavi {

namespace {

constexpr unsigned short kUserCount = 0;
constexpr unsigned short kMutex = 1;
constexpr unsigned short kLetGo = 2;
constexpr unsigned short kBudget = 3;
constexpr int kExtendedSize = 4;
constexpr int kPlainSize = 2;
// One unit of the append budget; a release charges whole units, rounded up,
// so the budget never lets more bytes through than it holds.
constexpr std::uint64_t kBudgetUnit = 512;
constexpr int kBudgetMax = 32767;  // SEMVMX
// Attaches retried when the set vanished between look-up and increment.
constexpr int kAttachAttempts = 8;

union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

void SleepOneMillisecond() {
  struct timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

// A set that no semop has ever touched was either just created (its creator
// is about to set the mutex to 1 and count itself) or its creator died before
// it could: then the mutex stays 0 for ever and would block every logger.
// After a grace period the mutex is set free, atomically and only while no
// one is attached and it is still 0, so a live set is never touched (its
// let-go flag stays 0: the next holder checks the file's end).
void RepairIfNeverInitialised(int id) {
  struct semid_ds status {};
  SemaphoreArgument argument{};
  argument.buf = &status;
  if (semctl(id, 0, IPC_STAT, argument) != 0 || status.sem_otime != 0) return;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(tavi_test::staleSetGraceMilliseconds());
  for (;;) {
    if (semctl(id, kMutex, GETVAL) != 0) return;  // initialised (or gone)
    argument.buf = &status;
    if (semctl(id, 0, IPC_STAT, argument) != 0 || status.sem_otime != 0) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    SleepOneMillisecond();
  }
  struct sembuf repair[3] = {
      {kUserCount, 0, IPC_NOWAIT},  // nobody attached
      {kMutex, 0, IPC_NOWAIT},      // still never set free
      {kMutex, 1, 0},
  };
  semop(id, repair, 3);  // fails harmlessly when the state changed meanwhile
}

// The number of semaphores of a set, 0 when it cannot be read.
int SizeOf(int id) {
  struct semid_ds status {};
  SemaphoreArgument argument{};
  argument.buf = &status;
  if (semctl(id, 0, IPC_STAT, argument) != 0) return 0;
  return static_cast<int>(status.sem_nsems);
}

struct Attached {
  int id = -1;
  bool extended = false;
};

// One attach by key; an id of -1 when it failed.
Attached AttachByKey(key_t key) {
  for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
    int id = semget(key, 0, 0);
    int size = 0;
    if (id >= 0) {
      size = SizeOf(id);
      if (size == 0) continue;  // removed since the look-up
      if (size < kExtendedSize) {
        // An earlier build's set: with nobody attached it makes way for a
        // full one; while its processes live, it is shared as it is.
        if (size >= kPlainSize && semctl(id, kUserCount, GETVAL) == 0 &&
            semctl(id, 0, IPC_RMID) == 0) {
          continue;
        }
        if (size < kPlainSize) return {};  // not a log lock's set
      }
      RepairIfNeverInitialised(id);
    } else {
      if (errno != ENOENT) return {};
      id = semget(key, kExtendedSize, IPC_CREAT | IPC_EXCL | 0666);
      if (id < 0) {
        if (errno == EEXIST) continue;  // another process made it first
        return {};
      }
      size = kExtendedSize;
      // Only the creator initialises; the values of a found set stay as they
      // are. Let go, then free (the mutex last: a free mutex tells the others
      // the set is ready); the budget stays 0, so the first release checks
      // the size. The count is never set: others may have counted themselves.
      SemaphoreArgument argument{};
      argument.val = 1;
      if (semctl(id, kLetGo, SETVAL, argument) != 0 || semctl(id, kMutex, SETVAL, argument) != 0) {
        semctl(id, 0, IPC_RMID);
        return {};
      }
    }
    // With undo: the kernel lowers the count again when this process ends
    // without detaching (killed, or a channel that is never destroyed).
    struct sembuf count = {kUserCount, 1, SEM_UNDO | IPC_NOWAIT};
    if (semop(id, &count, 1) == 0) return {id, size >= kExtendedSize};
    // Removed by the last detach of another process between look-up and
    // increment: look it up (or create it) again.
    if (errno == EIDRM || errno == EINVAL) continue;
    return {};
  }
  return {};
}

// How long a holder of a removed set may still hold it: longer than any line
// or rotation (and than the lock's wait bound).
constexpr std::int64_t kRemovedSetHoldMilliseconds = 10000;

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every attached lock of the process, detached when it ends normally.
struct AttachedLocks {
  Mutex mutex;  // level 59, a leaf
  std::set<ProcessSharedLock*> locks TAVI_GUARDED_BY(mutex);
};

AttachedLocks& Attachments() {
  static NeverDestroyed<AttachedLocks> attachments;
  return *attachments;
}

// Seconds between two full waits for a lock that timed out.
constexpr std::int64_t kStalledWaitInterval = 60;

}  // namespace

// Per key, per process: whether a wait for the lock timed out with no free
// lock seen since, and when the last full wait began.
struct LockStall {
  std::atomic<bool> stalled{false};
  std::atomic<std::int64_t> lastFullWait{0};  // set by every full wait before it begins

  // Whether this caller may wait in full; it then counts as the minute's wait.
  bool mayWait() {
    const std::int64_t now = platform::currentTime().seconds;
    std::int64_t last = lastFullWait.load();
    if (stalled.load() && now - last < kStalledWaitInterval && now >= last) return false;
    // One caller gets the minute's wait when several find it due.
    return lastFullWait.compare_exchange_strong(last, now) || !stalled.load();
  }
  void timedOut() { stalled.store(true); }
  void sawFree() {
    if (stalled.load(std::memory_order_relaxed)) stalled.store(false);
  }
};

namespace {

LockStall* StallOf(key_t key) {
  // Never destroyed: loggers of detached threads may still run at exit.
  static NeverDestroyed<Mutex> guard;  // level 53 (a leaf)
  static NeverDestroyed<std::map<key_t, std::unique_ptr<LockStall>>> stalls;
  MutexLock hold(*guard);
  std::unique_ptr<LockStall>& stall = (*stalls)[key];
  if (!stall) stall = std::make_unique<LockStall>();
  return stall.get();
}

}  // namespace

ProcessSharedLock::~ProcessSharedLock() {
  {
    AttachedLocks& attachments = Attachments();
    MutexLock hold(attachments.mutex);
    attachments.locks.erase(this);
  }
  if (isAttached()) detachNow();
  semaphoreSetId = -1;
}

bool ProcessSharedLock::attach(const char* path, int projectNumber) {
  if (isAttached()) return true;
  if (path == nullptr) return false;
  key_t key = ftok(path, projectNumber);
  if (key == -1) return false;
  Attached attached = AttachByKey(key);
  if (attached.id < 0) return false;
  key_ = key;
  stall_ = StallOf(key);
  attachedBy_ = ::getpid();
  extendedSet_ = attached.extended;
  semaphoreSetId = attached.id;
  AttachedLocks& attachments = Attachments();
  MutexLock hold(attachments.mutex);
  attachments.locks.insert(this);
  return true;
}

bool ProcessSharedLock::lock() {
  if (!isAttached()) return false;  // never attached, or detached
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == self) return false;  // not re-entrant
  // The threads of this process queue on a plain mutex; the semaphore then
  // excludes the other processes (and tools like TSan see what the mutex
  // guards). A holder keeps the mutex at most for one line or one bounded
  // wait.
  threadQueue_.lock();
  owner_.store(self, std::memory_order_relaxed);
  if (takeSemaphore()) return true;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  threadQueue_.unlock();
  return false;
}

bool ProcessSharedLock::takeSemaphore() {
  // A set removed under a waiter is joined again, up to a few times, within
  // the one wait bound of the call.
  int reattachesLeft = kAttachAttempts;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    const bool extended = extendedSet_.load(std::memory_order_relaxed);
    // Free and let go, in one operation: the common case costs one call.
    struct sembuf both[2] = {{kMutex, -1, SEM_UNDO | IPC_NOWAIT}, {kLetGo, -1, IPC_NOWAIT}};
    int result = semop(semaphoreSetId, both, extended ? 2 : 1);
    if (result == 0) {
      previousHolderLetGo_ = extended;
      stall_->sawFree();
      return true;
    }
    struct sembuf take = {kMutex, -1, SEM_UNDO | IPC_NOWAIT};
    if (errno == EAGAIN && extended) {
      // Taken, or free after a holder that did not let go: try the mutex alone.
      result = semop(semaphoreSetId, &take, 1);
    }
    if (result != 0 && errno == EAGAIN) {
      // Taken by someone else. While the lock is found stuck, one try is all
      // a line gets, and a full wait comes at most once a minute.
      if (!deadline) {
        if (!stall_->mayWait()) return false;
        deadline = Clock::now() + std::chrono::milliseconds(tavi_test::lockTimeoutMilliseconds());
      }
      take.sem_flg = SEM_UNDO;
      do {
        auto left = *deadline - Clock::now();
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000),
                                static_cast<long>(nanoseconds % 1000000000)};
        result = semtimedop(semaphoreSetId, &take, 1, &wait);
      } while (result != 0 && errno == EINTR);
      if (result != 0 && errno == EAGAIN) {
        stall_->timedOut();
        return false;
      }
    }
    if (result == 0) {
      // Holding the mutex: the flag is ours to read and take.
      struct sembuf letGo = {kLetGo, -1, IPC_NOWAIT};
      // Only a flag found at 0 tells of a killed holder; a set removed under
      // us since tells nothing (and its file's end may be moving: the
      // writers of the next set do not wait for us).
      previousHolderLetGo_ = extended && (semop(semaphoreSetId, &letGo, 1) == 0 || errno != EAGAIN);
      stall_->sawFree();
      return true;
    }
    if (errno == EINTR) continue;
    if ((errno == EIDRM || errno == EINVAL) && reattachesLeft-- > 0) {
      // The set was removed under us (a detach raced our attach, or ipcrm):
      // join the set that now stands for the file.
      mayShareTheFileWithARemovedSet();
      Attached attached = AttachByKey(key_);
      if (attached.id >= 0) {
        extendedSet_ = attached.extended;
        semaphoreSetId = attached.id;
        continue;
      }
      semaphoreSetId = -1;
    }
    return false;
  }
}

void ProcessSharedLock::mayShareTheFileWithARemovedSet() {
  fileLockUntil_.store(SteadyMilliseconds() + kRemovedSetHoldMilliseconds,
                       std::memory_order_relaxed);
}

bool ProcessSharedLock::appendsTakeTheFileLock() {
  const std::int64_t until = fileLockUntil_.load(std::memory_order_relaxed);
  if (until == 0) return false;
  if (SteadyMilliseconds() < until) return true;
  fileLockUntil_.store(0, std::memory_order_relaxed);
  return false;
}

bool ProcessSharedLock::unlock() {
  return unlockCharging(0) == Release::kReleased;
}

ProcessSharedLock::Release ProcessSharedLock::unlockCharging(std::uint64_t bytes) {
  // Only the thread that holds the lock gives it back: a stray unlock would
  // raise the semaphore above 1 and let two writers in.
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return Release::kFailed;
  bool released = false;
  if (isAttached()) {
    if (extendedSet_.load(std::memory_order_relaxed)) {
      std::uint64_t units = (bytes + kBudgetUnit - 1) / kBudgetUnit;
      if (units > static_cast<std::uint64_t>(kBudgetMax)) units = kBudgetMax;
      struct sembuf give[3] = {{kMutex, 1, SEM_UNDO},
                               {kLetGo, 1, 0},
                               {kBudget, static_cast<short>(-static_cast<short>(units)), IPC_NOWAIT}};
      if (semop(semaphoreSetId, give, units == 0 ? 2 : 3) == 0) {
        released = true;
      } else if (errno == EAGAIN) {
        return Release::kBudgetSpent;  // nothing changed: still held
      }
    } else {
      if (bytes > 0 && bytes >= ownBudget_) {
        ownBudget_ = 0;
        return Release::kBudgetSpent;
      }
      ownBudget_ -= bytes;
      struct sembuf give = {kMutex, 1, SEM_UNDO};
      released = semop(semaphoreSetId, &give, 1) == 0;
    }
  }
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  threadQueue_.unlock();
  return released ? Release::kReleased : Release::kFailed;
}

bool ProcessSharedLock::setStillStands() const {
  const int id = semaphoreSetId.load(std::memory_order_relaxed);
  return id >= 0 && semctl(id, kUserCount, GETVAL) >= 0;
}

void ProcessSharedLock::setBudget(std::uint64_t bytes) {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() || !isAttached()) return;
  if (extendedSet_.load(std::memory_order_relaxed)) {
    std::uint64_t units = bytes / kBudgetUnit;
    if (units > static_cast<std::uint64_t>(kBudgetMax)) units = kBudgetMax;
    SemaphoreArgument argument{};
    argument.val = static_cast<int>(units);
    semctl(semaphoreSetId, kBudget, SETVAL, argument);
  } else {
    ownBudget_ = bytes;
  }
}

bool ProcessSharedLock::detach() {
  {
    AttachedLocks& attachments = Attachments();
    MutexLock hold(attachments.mutex);
    attachments.locks.erase(this);
  }
  return detachNow();
}

bool ProcessSharedLock::detachNow() {
  if (!isAttached()) return true;
  int id = semaphoreSetId;
  semaphoreSetId = -1;
  struct sembuf leave = {kUserCount, -1, SEM_UNDO | IPC_NOWAIT};
  if (semop(id, &leave, 1) != 0) return false;
  if (semctl(id, kUserCount, GETVAL) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

void DetachEveryAttachedLock() {
  AttachedLocks& attachments = Attachments();
  MutexLock hold(attachments.mutex);
  const pid_t self = ::getpid();
  for (ProcessSharedLock* lock : attachments.locks) {
    // A forked child shares its parent's objects but not its count.
    if (lock->attachedBy_ == self) lock->detachNow();
  }
  attachments.locks.clear();
}

namespace {
// Runs when the process ends normally, after the host's own exit handlers
// and static destructors: channels that are never destroyed give their count
// back here, and the last process out removes the set. Lines logged after
// this point are dropped.
[[gnu::destructor]] void DetachAtExit() { DetachEveryAttachedLock(); }
}  // namespace

}  // namespace tavi
