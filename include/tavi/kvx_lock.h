#ifndef __cplusplus
#error "tavi/kvx_lock.h is a C++ header (C++11 or later)"
#endif
// KVXLock: a small non-recursive mutex with a locked flag. Guards every
// service's reference count.
//
// Threads: Lock/Unlock/IsLocked from any thread. IsLocked tells whether the
// lock is held at all, by any thread. Destroying a locked KVXLock is allowed
// (the last release of a service does exactly that) and unlocks it first; it
// must happen on the thread that holds it.
//
// Failure: when the mutex cannot be allocated, Lock and Unlock do nothing and
// IsLocked stays false.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "tavi/thread_annotations.h"

// Level 31 of the lock table (CONTRIBUTING.md): taken under the service
// lifecycle lock (30); the object's code may log while holding it.
class TAVI_CAPABILITY("mutex") KVXLock {
 public:
  KVXLock();
  virtual ~KVXLock();
  KVXLock(const KVXLock&) = delete;
  KVXLock& operator=(const KVXLock&) = delete;

  void Lock() TAVI_ACQUIRE();
  void Unlock() TAVI_RELEASE();
  bool IsLocked() const;

 private:
  pthread_mutex_t* mutex_;
  std::shared_ptr<pthread_mutex_t> mutexOwner_;
  // Atomic only so that another thread may ask IsLocked without a data race;
  // it is set and cleared by the holder of the mutex.
  std::atomic<bool> locked_;
};
