/*
 * Ties the lifetime of one shared semaphore handle to a count of live sessions: a start at zero
 * opens it, and the end that returns the count to zero drops this module's reference.
 */
#include "config/pcf_semaphore.h"

#include "platform/mutex.h"

#include "platform/named_semaphore.h"
#include "platform/never_destroyed.h"

namespace {

struct ProcessState {
  Mutex mutex;  // level 56 (a leaf)
  std::uint32_t sessionCount TAVI_GUARDED_BY(mutex) = 0;
  std::shared_ptr<platform::NamedSemaphore> handle TAVI_GUARDED_BY(mutex);
};

// Sessions may still be closed while the process runs its exit handlers.
ProcessState& State() {
  static NeverDestroyed<ProcessState> state;
  return *state;
}

}  // namespace

void PcfSessionStarted() {
  ProcessState& state = State();
  MutexLock lock(state.mutex);
  // After a failed open the handle stays null while sessions remain; only a start from zero tries
  // again.
  if (state.sessionCount++ == 0 && !state.handle) {
    state.handle = platform::NamedSemaphore::open(kPcfSemaphoreName);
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
