// NeverDestroyed<T>: static storage for a process-lifetime object whose
// destructor never runs. Detached threads may still use such objects (the
// channel registry, the library's mutexes) while the process runs its exit
// handlers; a destroyed one would be used after its end. Header-only; it sits
// in the platform layer because the platform's own process-wide mutexes use it.
//
//   Mutex& EffectiveUserMutex() {
//     static NeverDestroyed<Mutex> mutex;  // built on first use, thread-safe
//     return *mutex;
//   }
#pragma once

#include <new>
#include <utility>

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Arguments>
  explicit NeverDestroyed(Arguments&&... arguments) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Arguments>(arguments)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  ~NeverDestroyed() = default;  // deliberately leaves the object alive

  T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() noexcept { return *get(); }
  T* operator->() noexcept { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};
