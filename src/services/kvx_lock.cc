#include "tavi/kvx_lock.h"

#include <cstdlib>
#include <new>

KVXLock::KVXLock() : mutex_(nullptr), locked_(false) {
  auto* memory = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
  if (memory == nullptr) return;
  try {
    mutexOwner_ = std::shared_ptr<pthread_mutex_t>(memory, &std::free);
  } catch (const std::bad_alloc&) {
    return;  // the shared pointer freed the memory; this lock has no mutex
  }
  mutex_ = memory;
  pthread_mutex_init(mutex_, nullptr);
}

KVXLock::~KVXLock() {
  if (mutex_ != nullptr) {
    // A mutex must not be destroyed while held: unlock it first.
    if (locked_.load(std::memory_order_relaxed)) {
      locked_.store(false, std::memory_order_relaxed);
      pthread_mutex_unlock(mutex_);
    }
    pthread_mutex_destroy(mutex_);
    mutex_ = nullptr;
  }
  mutexOwner_.reset();
}

void KVXLock::Lock() {
  if (mutex_ == nullptr) return;
  pthread_mutex_lock(mutex_);
  locked_.store(true, std::memory_order_relaxed);
}

void KVXLock::Unlock() {
  if (mutex_ == nullptr) return;
  locked_.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(mutex_);
}

bool KVXLock::IsLocked() const { return locked_.load(std::memory_order_relaxed); }
