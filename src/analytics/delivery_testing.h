// Test hooks of event delivery (the seams of delivery_seams.h). Not for
// production use; resetDeliveryHooks() restores the defaults.
#pragma once

#include <memory>

namespace platform::http {
class Transport;
}

namespace tavi_test {

// The transport of every ingest client's connector made from now on; null
// goes back to libcurl.
void setIngestTransport(std::shared_ptr<platform::http::Transport> transport);
// When set, starting a delivery thread fails as pthread_create would.
void setDeliveryThreadStartFails(bool fails);
void resetDeliveryHooks();

}  // namespace tavi_test
