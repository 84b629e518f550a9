#include "analytics/delivery_seams.h"

#include "analytics/delivery_seam_state.h"
#include "platform/http.h"
#include "platform/never_destroyed.h"

namespace velmo::qel::analytics {

DeliverySeamState& deliverySeamState() {
  static NeverDestroyed<DeliverySeamState> state;
  return *state;
}

std::shared_ptr<platform::http::Transport> IngestTransport() {
  DeliverySeamState& state = deliverySeamState();
  {
    MutexLock hold(state.mutex);
    if (state.transport) return state.transport;
  }
  return platform::http::curlTransport();
}

pthread_t* StartDeliveryThread(ThreadFunction function, void* argument) {
  if (deliverySeamState().threadStartFails.load()) return nullptr;
  return StartDetachedThread(function, argument);
}

}  // namespace velmo::qel::analytics
