// The one guard over a named semaphore (named_semaphore.h): it enters under
// a wait policy, forces its way in when the holder seems gone, and gives the
// semaphore back when it ends. What the entry means (a line to log, busy) is
// the caller's: the guard only answers how it entered.
//
// A holder that died never posts, so every policy ends in a forced entry,
// and a release posts only when the value is 0: a forced entry beside a live
// holder never lifts the value above 1.
//
// The semaphore is borrowed: the caller keeps it alive for the guard's life
// (null: there is none, and the guard waits for nothing). Any thread; a guard
// is used by the thread that built it. The guard takes no lock; the lock
// table level is the semaphore's own (CONTRIBUTING.md: 33, 36, 37).
#pragma once

#include <chrono>

namespace platform {

class NamedSemaphore;

// One wait of at most `bound`. Past it the holder is taken to be dead and the
// guard enters anyway, once: while that forced entry has not been followed by
// a normal one, a second time-out gives up (a live holder that is merely slow
// is overridden once, not every time). `forcedEntryOutstanding` is the
// caller's record of that, kept beside the semaphore and guarded as it is.
struct ForceOnceWait {
  std::chrono::milliseconds bound;
  bool& forcedEntryOutstanding;
};

// One try, then up to `retries` waits of at most `step` each; then the forced
// entry: a post only when the value is 0 and one more wait of at most `step`;
// when even that finds it taken, the whole cycle repeats. Never gives up.
struct RetryingWait {
  int retries;
  std::chrono::milliseconds step;
};

enum class SemaphoreEntry {
  kNoSemaphore,  // nothing to wait on; the caller goes on
  kEntered,      // taken normally
  kForced,       // entered past the policy's bound
  kGaveUp,       // ForceOnceWait: timed out again while a forced entry is outstanding
  kWaitFailed,   // ForceOnceWait: the wait itself failed (waitError())
};

class SemaphoreGuard {
 public:
  SemaphoreGuard(NamedSemaphore* semaphore, const ForceOnceWait& policy);
  SemaphoreGuard(NamedSemaphore* semaphore, const RetryingWait& policy);
  ~SemaphoreGuard() { release(); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

  SemaphoreEntry entry() const { return entry_; }
  // Entered (normally or by force) and not yet released.
  bool held() const { return held_; }
  // How many forced entries this guard made (RetryingWait may make several).
  int forcedEntries() const { return forcedEntries_; }
  // The errno of a failed wait (kWaitFailed), else 0.
  int waitError() const { return waitError_; }
  // Posts once when held (only when the value is 0); later calls do nothing.
  void release();

 private:
  NamedSemaphore* semaphore_;
  SemaphoreEntry entry_ = SemaphoreEntry::kNoSemaphore;
  bool held_ = false;
  int forcedEntries_ = 0;
  int waitError_ = 0;
};

}  // namespace platform
