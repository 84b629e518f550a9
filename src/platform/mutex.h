// The library's mutexes, annotated for clang's thread-safety analysis (see
// thread_annotations.h): every mutex of the library is one of these, and the
// data each guards says so with TAVI_GUARDED_BY. Header-only; any thread.
//
//   Mutex mutex_;
//   std::int32_t count_ TAVI_GUARDED_BY(mutex_) = 0;
//   void bump() { MutexLock hold(mutex_); ++count_; }
//
// Levels: CONTRIBUTING.md numbers every lock; a header that takes one cites
// its level.
#pragma once

#include <pthread.h>

#include <mutex>

#include "tavi/thread_annotations.h"

// A plain (non-recursive) mutex. Lockable, so std::condition_variable_any
// waits on it directly.
class TAVI_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TAVI_ACQUIRE() { mutex_.lock(); }
  void unlock() TAVI_RELEASE() { mutex_.unlock(); }
  bool try_lock() TAVI_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// A mutex the holding thread may take again (the service lifecycle lock).
class TAVI_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() TAVI_ACQUIRE() { mutex_.lock(); }
  void unlock() TAVI_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex, RecursiveMutex or SharedMutex (exclusively) for its scope.
template <typename M>
class TAVI_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mutex) TAVI_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BasicMutexLock() TAVI_RELEASE() { mutex_.unlock(); }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

 private:
  M& mutex_;
};
using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

// A reader-writer lock that prefers writers: a waiting writer goes before
// new readers, so a stream of readers never starves it. Not recursive.
class TAVI_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~SharedMutex() { pthread_rwlock_destroy(&lock_); }
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() TAVI_ACQUIRE() { pthread_rwlock_wrlock(&lock_); }
  void unlock() TAVI_RELEASE() { pthread_rwlock_unlock(&lock_); }
  void lockShared() TAVI_ACQUIRE_SHARED() { pthread_rwlock_rdlock(&lock_); }
  void unlockShared() TAVI_RELEASE_SHARED() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// Holds a SharedMutex exclusively for its scope.
using ExclusiveLock = BasicMutexLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class TAVI_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) TAVI_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lockShared();
  }
  ~SharedLock() TAVI_RELEASE() { mutex_.unlockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mutex_;
};
