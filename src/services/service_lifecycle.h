// The one process-wide lock that serialises every service getter with every
// service release, so that concurrent first use and concurrent last release
// from several host threads are safe.
//
// It is recursive on purpose: a last release runs the concrete destructor
// while the lock is held, and that destructor may release other services (or
// log through the logging service, whose getter takes the lock again).
//
// Lock order: this lock (level 30), then an object's own KVXLock (31), then
// the service logger's message lock (40), then the logging framework's locks. Code holding an
// object's KVXLock never waits for this lock.
//
// Consequence for getters and destructors: nothing waits on another process
// (a semaphore, a file lock, the network, a thread's end) under this lock. A
// getter makes the object under it and builds what can wait after it, under
// the service's own mutex; a last release clears the slot under it and tears
// down what can wait after it (see the analytics and PCD services' Release).
#pragma once

#include "platform/mutex.h"

// Any thread. Never destroyed, so services released from exit handlers or
// detached threads still find it. Level 30 of the lock table (CONTRIBUTING.md).
RecursiveMutex& ServiceLifecycleMutex();

// Holds ServiceLifecycleMutex() for its scope.
class TAVI_SCOPED_CAPABILITY ServiceLifecycleGuard {
 public:
  ServiceLifecycleGuard() TAVI_ACQUIRE(ServiceLifecycleMutex()) { ServiceLifecycleMutex().lock(); }
  ~ServiceLifecycleGuard() TAVI_RELEASE() { ServiceLifecycleMutex().unlock(); }
  ServiceLifecycleGuard(const ServiceLifecycleGuard&) = delete;
  ServiceLifecycleGuard& operator=(const ServiceLifecycleGuard&) = delete;
};
