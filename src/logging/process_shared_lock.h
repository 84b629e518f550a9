// tavi::ProcessSharedLock: a mutex shared by every process (and thread) that
// logs into one file. A System V set of two semaphores keyed on ftok(path,
// project): semaphore 0 counts attached users (no undo), semaphore 1 is the
// mutex (1 free, 0 held; with SEM_UNDO, so a holder that dies releases it).
// Mode 0666, so processes of every user share it; the last detach removes it.
//
// Taking the lock waits at most a few seconds (any local user could hold the
// set), so a caller is never blocked for ever. A set whose creator died
// before it was initialised is repaired by the next attach.
//
// Threads: lock/unlock may be called from any thread once attached;
// attach/detach must not race with other calls on the same object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavi {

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
  // Takes semaphore 1. False when not attached, or when the lock could not be
  // had within the time limit.
  bool lock();
  bool unlock();
  // Lowers the user count and removes the set when it reaches 0. Always
  // leaves the object not attached; false when the count could not be lowered
  // or the removal failed.
  bool detach();

  bool isAttached() const { return semaphoreSetId >= 0; }
  std::int32_t setId() const { return semaphoreSetId; }

 private:
  void releaseThreads();

  // Atomic: a lock() that rejoins a removed set changes it while other threads
  // test it before they queue.
  std::atomic<std::int32_t> semaphoreSetId{-1};
  key_t key_ = -1;  // to find the set again when it was removed
  // This process's threads queue here before the semaphore: the thread that
  // holds semaphore 1 for the process, if any.
  std::mutex stateMutex_;
  std::condition_variable released_;
  bool threadHolds_ = false;
  std::thread::id owner_;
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
