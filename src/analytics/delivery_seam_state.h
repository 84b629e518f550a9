// The in-process state behind the delivery seams (delivery_seams.h): what a
// test put in place of the defaults. Read by delivery_seams.cc, written only
// through the test hooks of delivery_testing.h.
#pragma once

#include <atomic>
#include <memory>

#include "platform/mutex.h"

namespace platform::http {
class Transport;
}

namespace velmo::qel::analytics {

struct DeliverySeamState {
  Mutex mutex;  // level 58 (a leaf)
  // Null: libcurl's transport.
  std::shared_ptr<platform::http::Transport> transport TAVI_GUARDED_BY(mutex);
  // Read without the mutex.
  std::atomic<bool> threadStartFails{false};
};

// The process's one state, never destroyed.
DeliverySeamState& deliverySeamState();

}  // namespace velmo::qel::analytics
