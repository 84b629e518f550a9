// BuiltOnce<T>: a process-lifetime value built on its first use, in place of
// a function-local static that tests must be able to start over.
//
// Like such a static, the value is built exactly once: callers that arrive
// during the build wait for it, and a build that throws leaves nothing, so
// the next call builds again. The one addition is forgetForTesting(): the
// next use builds the value again, from the settings and folders of the test
// that runs then. A forgotten value is kept alive, never freed, so that a
// reference or pointer handed out earlier stays usable; the caller's retire
// step may make it harmless (a log channel stops writing to its old file).
//
// Keep the holder itself in NeverDestroyed: detached threads may use the
// value while the process exits. Header-only; any thread. get() reads one
// atomic once the value is built; the build runs under the holder's mutex,
// whose level the user cites (CONTRIBUTING.md, levels 38 and 39).
//
//   static NeverDestroyed<BuiltOnce<const std::string>> key;
//   return key->get([] { return std::make_unique<const std::string>(ReadKey()); });
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/mutex.h"

template <typename T>
class BuiltOnce {
 public:
  BuiltOnce() = default;
  BuiltOnce(const BuiltOnce&) = delete;
  BuiltOnce& operator=(const BuiltOnce&) = delete;

  // The value, made by `build` (returning std::unique_ptr<T>, never null) on
  // the first call. May throw what `build` throws.
  template <typename Build>
  T& get(Build&& build) {
    if (T* value = value_.load(std::memory_order_acquire)) return *value;
    MutexLock hold(mutex_);
    T* value = value_.load(std::memory_order_relaxed);
    if (value == nullptr) {
      std::unique_ptr<T> made = build();
      retired_.reserve(retired_.size() + 1);  // the forget step then cannot throw
      value = made.release();
      value_.store(value, std::memory_order_release);
    }
    return *value;
  }

  // Tests only, between cases: the next get() builds again. `retire` is
  // called on the value that was built (if any), which is then kept.
  template <typename Retire>
  void forgetForTesting(Retire&& retire) {
    MutexLock hold(mutex_);
    T* value = value_.exchange(nullptr, std::memory_order_acq_rel);
    if (value == nullptr) return;
    retire(*value);
    retired_.emplace_back(value);
  }
  void forgetForTesting() {
    forgetForTesting([](T&) {});
  }

 private:
  std::atomic<T*> value_{nullptr};
  Mutex mutex_;
  std::vector<std::unique_ptr<T>> retired_ TAVI_GUARDED_BY(mutex_);
};
