#include "logging/process_shared_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "logging/log_testing.h"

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
    struct sembuf count = {kUserCount, 1, IPC_NOWAIT};
    if (semop(id, &count, 1) == 0) return id;
    // Removed by the last detach of another process between look-up and
    // increment: look it up (or create it) again.
    if (errno == EIDRM || errno == EINVAL) continue;
    return -1;
  }
  return -1;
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
  semaphoreSetId = id;
  return true;
}

bool ProcessSharedLock::lock() {
  if (!isAttached()) return false;
  using Clock = std::chrono::steady_clock;
  // The clock is read only when the lock is busy and a wait must be bounded.
  std::optional<Clock::time_point> deadline;
  auto waitUntil = [&deadline] {
    if (!deadline) {
      deadline = Clock::now() + std::chrono::milliseconds(tavi_test::lockTimeoutMilliseconds());
    }
    return *deadline;
  };
  // The threads of this process queue here; the semaphore then excludes the
  // other processes (and tools like TSan see what the semaphore guards).
  {
    std::unique_lock<std::mutex> hold(stateMutex_);
    if (threadHolds_ &&
        !released_.wait_until(hold, waitUntil(), [this] { return !threadHolds_; })) {
      return false;
    }
    threadHolds_ = true;
    owner_ = std::this_thread::get_id();
  }
  bool reattached = false;
  for (;;) {
    struct sembuf take = {kMutex, -1, SEM_UNDO | IPC_NOWAIT};
    int result = semop(semaphoreSetId, &take, 1);
    if (result != 0 && errno == EAGAIN) {
      auto left = waitUntil() - Clock::now();
      if (left < Clock::duration::zero()) left = Clock::duration::zero();
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000),
                              static_cast<long>(nanoseconds % 1000000000)};
      take.sem_flg = SEM_UNDO;
      result = semtimedop(semaphoreSetId, &take, 1, &wait);
    }
    if (result == 0) return true;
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
    releaseThreads();
    return false;  // EAGAIN: the time limit passed
  }
}

bool ProcessSharedLock::unlock() {
  // Only the thread that holds the lock gives it back: a stray unlock would
  // raise the semaphore above 1 and let two writers in.
  {
    std::lock_guard<std::mutex> hold(stateMutex_);
    if (!threadHolds_ || owner_ != std::this_thread::get_id()) return false;
  }
  bool released = false;
  if (isAttached()) {
    struct sembuf give = {kMutex, 1, SEM_UNDO};
    released = semop(semaphoreSetId, &give, 1) == 0;
  }
  releaseThreads();
  return released;
}

void ProcessSharedLock::releaseThreads() {
  {
    std::lock_guard<std::mutex> hold(stateMutex_);
    threadHolds_ = false;
    owner_ = std::thread::id();
  }
  released_.notify_one();
}

bool ProcessSharedLock::detach() {
  if (!isAttached()) return true;
  int id = semaphoreSetId;
  semaphoreSetId = -1;
  struct sembuf leave = {kUserCount, -1, IPC_NOWAIT};
  if (semop(id, &leave, 1) != 0) return false;
  if (semctl(id, kUserCount, GETVAL) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

}  // namespace tavi
