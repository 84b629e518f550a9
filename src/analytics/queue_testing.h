// Test hooks of the event queue. Not for production use;
// resetQueueHooks() restores the defaults.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavi_test {

// The bound of one semaphore wait (default 30 s).
void setQueueSemaphoreWaitBound(std::chrono::milliseconds bound);
// The connection's busy timeout (default 2000 ms), applied at the next open.
void setQueueBusyTimeout(int milliseconds);
// The process's reference count of the queue instance.
std::int32_t queueReferenceCount();
// Restores the defaults, and forgets that a semaphore's refusal was told.
void resetQueueHooks();

}  // namespace tavi_test
