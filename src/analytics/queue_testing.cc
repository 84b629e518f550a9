/*
 * Writes the hooks' values straight into the one state that queueProcessState() answers, so a
 * changed bound or timeout stays in force for later tests until resetQueueHooks() puts the rule
 * defaults back.
 */
#include "analytics/queue_testing.h"

#include "analytics/queue_process_state.h"
#include "analytics/queue_rules.h"

namespace tavi_test {

using velmo::qel::analytics::queueProcessState;
namespace rules = velmo::qel::analytics::rules;

void setQueueSemaphoreWaitBound(std::chrono::milliseconds bound) {
  queueProcessState().waitBoundMilliseconds = bound.count();
}

void setQueueBusyTimeout(int milliseconds) {
  queueProcessState().busyTimeoutMilliseconds = milliseconds;
}

std::int32_t queueReferenceCount() {
  auto& state = queueProcessState();
  // The count is copied out under the mutex, so it may be stale once returned.
  MutexLock hold(state.mutex);
  return state.referenceCount;
}

void resetQueueHooks() {
  setQueueSemaphoreWaitBound(std::chrono::milliseconds(rules::kSemaphoreWaitBoundMilliseconds));
  setQueueBusyTimeout(rules::kBusyTimeoutMilliseconds);
  auto& state = queueProcessState();
  MutexLock hold(state.mutex);
  state.instanceRefusalTold = false;
  state.queueRefusalTold = false;
}

}  // namespace tavi_test
