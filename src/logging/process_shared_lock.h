// tavi::ProcessSharedLock: a mutex shared by every process (and thread) that
// logs into one file. A System V set of four semaphores keyed on ftok(path,
// project): semaphore 0 counts attached users, semaphore 1 is the mutex (1
// free, 0 held). Both are changed with SEM_UNDO: the kernel gives back a
// process's count and its hold when it ends, killed or not, so the count
// never creeps up towards the kernel's limit and a holder that dies releases
// the lock. Mode 0666, so processes of every user share it; the detach that
// brings the count to 0 removes it, and a process that ends normally detaches
// every set it attached (so the last one out removes the set).
//
// Semaphore 2 is 1 while the lock is free and its last holder let it go
// itself; it is taken and given back (without undo) in the same operations
// as the mutex, so a holder killed inside its write leaves it at 0 and the
// next holder learns that the file may end in a cut line. Semaphore 3 is the
// append budget: units of 512 bytes that may still be appended before the
// file's size is due for a check, charged by every release in the same
// operation, whatever process wrote. Neither costs a system call of its own.
// A set of two semaphores (made by an earlier build still attached) is used
// as it is: every take counts as after a killed holder, and the budget is
// this process's own.
//
// Any local user can take the set and keep it, so waits are bounded: a wait
// gives up after a few seconds, and once one has, every lock of this process
// on that file makes one non-blocking try (and drops its line) until it finds
// the lock free again, with a full bounded wait at most once a minute. One
// lock() never waits more than one bound. A set whose creator died before it
// was initialised is repaired by the next attach.
//
// Threads: lock/unlock may be called from any thread once attached;
// attach/detach must not race with other calls on the same object.
//
// Lock level 42 of the table in CONTRIBUTING.md, the last of the order: the
// in-process queue mutex and then semaphore 1, both held from a successful
// lock() to its unlock(); under them only leaves. Attaching takes the stall
// map's lock (53, a leaf).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"

namespace tavi {

struct LockStall;

class ProcessSharedLock {
 public:
  ProcessSharedLock() = default;
  // Detaches when still attached.
  ~ProcessSharedLock();
  ProcessSharedLock(const ProcessSharedLock&) = delete;
  ProcessSharedLock& operator=(const ProcessSharedLock&) = delete;

  // Attaches to (or creates) the set of `path`, which must exist. True when
  // attached (also when already attached).
  bool attach(const char* path, int projectNumber);
  // Takes semaphore 1. False when not attached, when the lock could not be
  // had within the time limit, or, after such a timeout, when it is not free
  // at once; also for a thread that already holds it (not re-entrant).
  // (The queue mutex passes from lock() to unlock() under an owner check,
  // which the analysis cannot follow.)
  bool lock() TAVI_NO_THREAD_SAFETY_ANALYSIS;
  bool unlock() TAVI_NO_THREAD_SAFETY_ANALYSIS;
  // For the holder: whether the previous holder let the lock go itself
  // (false after a holder was killed, or when the set cannot tell).
  bool previousHolderLetGo() const { return previousHolderLetGo_; }
  // For the holder: gives the lock back and charges `bytes` appended under it
  // to the shared budget. kBudgetSpent when the budget does not cover them:
  // the lock is then still held, for a size check and setBudget() before
  // unlock().
  enum class Release { kReleased, kBudgetSpent, kFailed };
  Release unlockCharging(std::uint64_t bytes) TAVI_NO_THREAD_SAFETY_ANALYSIS;
  // For the holder: how many bytes may be appended before the next size
  // check (rounded down to the budget's unit, at most its largest value).
  void setBudget(std::uint64_t bytes);
  // Whether appends should also take the file's own lock (flock, shared):
  // for a while after this lock joined a new set because its own was removed
  // (ipcrm), another process may still hold the removed set and rotate under
  // it. (A rotation also checks, right before it empties the file, that its
  // set still stands and that nothing was appended since its copy.)
  bool appendsTakeTheFileLock();
  // Whether the set this lock uses still exists (a rotation under a removed
  // set would empty the file under the writers of the new one).
  bool setStillStands() const;
  // Lowers the user count and removes the set when it reaches 0. Always
  // leaves the object not attached; false when the count could not be lowered
  // or the removal failed.
  bool detach();

  bool isAttached() const { return semaphoreSetId >= 0; }
  std::int32_t setId() const { return semaphoreSetId; }

 private:
  bool takeSemaphore();
  bool detachNow();
  void mayShareTheFileWithARemovedSet();
  friend void DetachEveryAttachedLock();

  // Atomic: a lock() that rejoins a removed set changes it while other threads
  // test it before they queue.
  std::atomic<std::int32_t> semaphoreSetId{-1};
  // Whether the set has the let-go flag and the budget (four semaphores).
  std::atomic<bool> extendedSet_{false};
  // Steady-clock milliseconds until which appends take the file lock; 0 none.
  std::atomic<std::int64_t> fileLockUntil_{0};
  // The process that attached: a forked child never detaches its parent's count.
  pid_t attachedBy_ = 0;
  // The holder's view; touched only under the lock.
  bool previousHolderLetGo_ = false;
  // A two-semaphore set's budget, this process's own.
  std::uint64_t ownBudget_ = 0;
  key_t key_ = -1;  // to find the set again when it was removed
  // Whether this process found the set's lock stuck (shared by every lock
  // object of the key in the process; never freed).
  LockStall* stall_ = nullptr;
  // This process's threads queue here, then the holder takes semaphore 1.
  Mutex threadQueue_;
  std::atomic<std::thread::id> owner_{};
};

// Detaches every lock this process attached (not a forked parent's): run
// when the process ends normally.
void DetachEveryAttachedLock();

// RAII holder of a taken ProcessSharedLock.
class ProcessLockGuard {
 public:
  explicit ProcessLockGuard(ProcessSharedLock* lock)
      : lock_(lock != nullptr && lock->lock() ? lock : nullptr) {}
  ~ProcessLockGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  ProcessLockGuard(const ProcessLockGuard&) = delete;
  ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;
  bool locked() const { return lock_ != nullptr; }
  // Gives the lock back early, charging `bytes` (see unlockCharging); the
  // guard then holds nothing unless the budget was spent.
  ProcessSharedLock::Release releaseCharging(std::uint64_t bytes) {
    if (lock_ == nullptr) return ProcessSharedLock::Release::kFailed;
    const ProcessSharedLock::Release result = lock_->unlockCharging(bytes);
    if (result != ProcessSharedLock::Release::kBudgetSpent) lock_ = nullptr;
    return result;
  }

 private:
  ProcessSharedLock* lock_;
};

}  // namespace tavi
