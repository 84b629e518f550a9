/*
 * Builds the queue's one shared state on first use and reads the current bound of a semaphore wait
 * from it.
 */
#include "analytics/queue_process_state.h"

#include "platform/never_destroyed.h"

namespace velmo::qel::analytics {

QueueProcessState& queueProcessState() {
  static NeverDestroyed<QueueProcessState> state;
  return *state;
}

std::chrono::milliseconds SemaphoreWaitBound() {
  return std::chrono::milliseconds(queueProcessState().waitBoundMilliseconds.load());
}

}  // namespace velmo::qel::analytics
