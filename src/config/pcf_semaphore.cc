#include "config/pcf_semaphore.h"

#include "config/pcf_log.h"
#include "platform/mutex.h"
#include "platform/named_semaphore.h"
#include "platform/never_destroyed.h"

namespace tavi::config {

namespace {

struct ProcessState {
  Mutex mutex;  // level 56 (a leaf)
  std::uint32_t sessionCount TAVI_GUARDED_BY(mutex) = 0;
  std::shared_ptr<platform::NamedSemaphore> handle TAVI_GUARDED_BY(mutex);
  // Whether the line that the semaphore is not used has been written.
  bool refusalTold TAVI_GUARDED_BY(mutex) = false;
};

// Sessions may still be closed while the process runs its exit handlers.
ProcessState& State() {
  static NeverDestroyed<ProcessState> state;
  return *state;
}

}  // namespace

void PcfSessionStarted() {
  ProcessState& state = State();
  platform::NamedSemaphoreRefusal refusal;
  bool tell = false;
  {
    MutexLock lock(state.mutex);
    // Opened before the count rises: an open that throws leaves the count
    // as it was. The PCF files guarded are root's (their folder only root
    // may write), so a semaphore of root or of this process's own user is
    // used, no other.
    if (state.sessionCount == 0 && !state.handle) {
      state.handle = platform::NamedSemaphore::open(kPcfSemaphoreName, {}, &refusal);
      tell = !state.handle && !state.refusalTold;
      if (tell) state.refusalTold = true;
    }
    ++state.sessionCount;
  }
  // Written with no lock held: the logging service's getter comes first in
  // the lock order.
  if (tell) {
    PcfLogError("Not using the semaphore %s: %s; the configuration files go on under their "
                "atomic replacement",
                kPcfSemaphoreName, refusal.describe().c_str());
  }
}

void PcfSessionEnded() {
  ProcessState& state = State();
  MutexLock lock(state.mutex);
  // An unmatched end would otherwise wrap the unsigned count to its maximum.
  if (state.sessionCount == 0) return;
  if (--state.sessionCount == 0) state.handle.reset();
}

std::uint32_t PcfSessionCount() {
  ProcessState& state = State();
  MutexLock lock(state.mutex);
  return state.sessionCount;
}

std::shared_ptr<platform::NamedSemaphore> PcfSemaphoreHandle() {
  ProcessState& state = State();
  MutexLock lock(state.mutex);
  return state.handle;
}

}  // namespace tavi::config

namespace tavi_test {

void forgetPcfSemaphoreRefusal() {
  tavi::config::ProcessState& state = tavi::config::State();
  MutexLock lock(state.mutex);
  state.refusalTold = false;
}

}  // namespace tavi_test
