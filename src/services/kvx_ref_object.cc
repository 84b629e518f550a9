#include "tavi/kvx_ref_object.h"

#include "services/service_lifecycle.h"

KVXRefObject::KVXRefObject() TAVI_NO_THREAD_SAFETY_ANALYSIS : refCount_(0) {
  // Virtual dispatch resolves to our own Retain here: the count becomes 1.
  Retain();
}

KVXRefObject::~KVXRefObject() = default;

KVXRefObject* KVXRefObject::Retain() {
  lock_.Lock();
  if (lock_.IsLocked()) {
    ++refCount_;
    lock_.Unlock();
  }
  return this;
}

void KVXRefObject::Release() {
  // Serialised with every getter: a getter never finds an object whose last
  // release is under way, and two last releases never overlap.
  ServiceLifecycleGuard lifecycle;
  lock_.Lock();
  if (!lock_.IsLocked()) return;  // no mutex: the count never changes
  if (--refCount_ == 0) {
    // The embedded lock is destroyed locked, which unlocks it; no Unlock
    // follows and nothing touches the object afterwards.
    delete this;
    return;
  }
  lock_.Unlock();
}

std::int32_t KVXRefObject::GetRetainCount() {
  lock_.Lock();
  std::int32_t count = refCount_;
  lock_.Unlock();
  return count;
}
