#ifndef __cplusplus
#error "tavi/kvx_ref_object.h is a C++ header (C++11 or later)"
#endif
// KVXRefObject: the reference-counted base of every service. A new object has
// count 1, and that first reference belongs to whoever created it; the
// release that gives back the last reference destroys the object.
//
// Threads: Retain and Release from any thread, but only by a holder of a
// reference (a thread that holds none goes through the service's getter).
// Release holds the process-wide service lifecycle lock (service_lifecycle.h)
// and then the object's own lock; the last release destroys the object with
// both still held, so a concrete destructor runs serialised with every getter.
// A destructor must not Retain or Release its own object (the object lock is
// not recursive); it may release other services.
#pragma once

#include <cstdint>

#include "tavi/kvx_lock.h"

class KVXRefObject {
 public:
  KVXRefObject(const KVXRefObject&) = delete;
  KVXRefObject& operator=(const KVXRefObject&) = delete;

  // Adds one reference; returns this object.
  // (The analysis cannot follow a lock that may be absent or is destroyed
  // held; those two say so.)
  virtual KVXRefObject* Retain() TAVI_NO_THREAD_SAFETY_ANALYSIS;
  // Gives back one reference; the last one destroys the object, after which
  // the caller must not touch it.
  virtual void Release() TAVI_NO_THREAD_SAFETY_ANALYSIS;
  // The four-character code naming the kind of service.
  virtual std::uint32_t GetType() = 0;

  // The current count, read under the object's lock (for tests and
  // diagnostics; it may change right after it was read).
  std::int32_t GetRetainCount();

 protected:
  KVXRefObject();  // Retains under the object's lock
  // Only Release destroys a reference-counted object.
  virtual ~KVXRefObject();

 private:
  KVXLock lock_;
  std::int32_t refCount_ TAVI_GUARDED_BY(lock_);
};
