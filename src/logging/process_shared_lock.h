// tavi::ProcessSharedLock: a mutex shared by every process (and thread) that
// logs into one file. A System V set of two semaphores keyed on ftok(path,
// project): semaphore 0 counts attached users, semaphore 1 is the mutex (1
// free, 0 held). Both are changed with SEM_UNDO: the kernel gives back a
// process's count and its hold when it ends, killed or not, so the count
// never creeps up towards the kernel's limit and a holder that dies releases
// the lock. Mode 0666, so processes of every user share it; the detach that
// brings the count to 0 removes it.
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
  // Lowers the user count and removes the set when it reaches 0. Always
  // leaves the object not attached; false when the count could not be lowered
  // or the removal failed.
  bool detach();

  bool isAttached() const { return semaphoreSetId >= 0; }
  std::int32_t setId() const { return semaphoreSetId; }

 private:
  bool takeSemaphore();

  // Atomic: a lock() that rejoins a removed set changes it while other threads
  // test it before they queue.
  std::atomic<std::int32_t> semaphoreSetId{-1};
  key_t key_ = -1;  // to find the set again when it was removed
  // Whether this process found the set's lock stuck (shared by every lock
  // object of the key in the process; never freed).
  LockStall* stall_ = nullptr;
  // This process's threads queue here, then the holder takes semaphore 1.
  Mutex threadQueue_;
  std::atomic<std::thread::id> owner_{};
};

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

 private:
  ProcessSharedLock* lock_;
};

}  // namespace tavi
