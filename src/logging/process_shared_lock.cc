#include "logging/process_shared_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include "logging/log_testing.h"
#include "platform/clock.h"
#include "platform/never_destroyed.h"

namespace tavi {

namespace {

constexpr unsigned short kUserCount = 0;
constexpr unsigned short kMutex = 1;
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
// one is attached and it is still 0, so a live set is never touched.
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

// One attach by key. -1 when it failed.
int AttachByKey(key_t key) {
  for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
    int id = semget(key, 0, 0);
    if (id >= 0) {
      RepairIfNeverInitialised(id);
    } else {
      if (errno != ENOENT) return -1;
      id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
      if (id < 0) {
        if (errno == EEXIST) continue;  // another process made it first
        return -1;
      }
      // Only the creator initialises; the values of a found set stay as they are.
      SemaphoreArgument argument{};
      argument.val = 1;
      if (semctl(id, kMutex, SETVAL, argument) != 0) {
        semctl(id, 0, IPC_RMID);
        return -1;
      }
    }
    // With undo: the kernel lowers the count again when this process ends
    // without detaching (killed, or a channel that is never destroyed).
    struct sembuf count = {kUserCount, 1, SEM_UNDO | IPC_NOWAIT};
    if (semop(id, &count, 1) == 0) return id;
    // Removed by the last detach of another process between look-up and
    // increment: look it up (or create it) again.
    if (errno == EIDRM || errno == EINVAL) continue;
    return -1;
  }
  return -1;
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
  if (isAttached()) detach();
  semaphoreSetId = -1;
}

bool ProcessSharedLock::attach(const char* path, int projectNumber) {
  if (isAttached()) return true;
  if (path == nullptr) return false;
  key_t key = ftok(path, projectNumber);
  if (key == -1) return false;
  int id = AttachByKey(key);
  if (id < 0) return false;
  key_ = key;
  stall_ = StallOf(key);
  semaphoreSetId = id;
  return true;
}

bool ProcessSharedLock::lock() {
  if (!isAttached()) return false;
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
  bool reattached = false;
  for (;;) {
    struct sembuf take = {kMutex, -1, SEM_UNDO | IPC_NOWAIT};
    int result = semop(semaphoreSetId, &take, 1);
    if (result != 0 && errno == EAGAIN) {
      // Taken by someone else. While the lock is found stuck, one try is all
      // a line gets, and a full wait comes at most once a minute.
      if (!stall_->mayWait()) return false;
      using Clock = std::chrono::steady_clock;
      const Clock::time_point deadline =
          Clock::now() + std::chrono::milliseconds(tavi_test::lockTimeoutMilliseconds());
      take.sem_flg = SEM_UNDO;
      do {
        auto left = deadline - Clock::now();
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
      stall_->sawFree();
      return true;
    }
    if (errno == EINTR) continue;
    if ((errno == EIDRM || errno == EINVAL) && !reattached) {
      // The set was removed under us (a detach raced our attach): join the
      // set that now stands for the file.
      reattached = true;
      int id = AttachByKey(key_);
      if (id >= 0) {
        semaphoreSetId = id;
        continue;
      }
      semaphoreSetId = -1;
    }
    return false;
  }
}

bool ProcessSharedLock::unlock() {
  // Only the thread that holds the lock gives it back: a stray unlock would
  // raise the semaphore above 1 and let two writers in.
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  bool released = false;
  if (isAttached()) {
    struct sembuf give = {kMutex, 1, SEM_UNDO};
    released = semop(semaphoreSetId, &give, 1) == 0;
  }
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  threadQueue_.unlock();
  return released;
}

bool ProcessSharedLock::detach() {
  if (!isAttached()) return true;
  int id = semaphoreSetId;
  semaphoreSetId = -1;
  struct sembuf leave = {kUserCount, -1, SEM_UNDO | IPC_NOWAIT};
  if (semop(id, &leave, 1) != 0) return false;
  if (semctl(id, kUserCount, GETVAL) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

}  // namespace tavi
