#include "analytics/delivery_testing.h"

#include <utility>

#include "analytics/delivery_seam_state.h"

namespace tavi_test {

using velmo::qel::analytics::DeliverySeamState;
using velmo::qel::analytics::deliverySeamState;

void setIngestTransport(std::shared_ptr<platform::http::Transport> transport) {
  DeliverySeamState& state = deliverySeamState();
  MutexLock hold(state.mutex);
  state.transport = std::move(transport);
}

void setDeliveryThreadStartFails(bool fails) { deliverySeamState().threadStartFails.store(fails); }

void resetDeliveryHooks() {
  setIngestTransport(nullptr);
  setDeliveryThreadStartFails(false);
}

}  // namespace tavi_test
