// Test hooks of event delivery. Not for production use; resetDeliveryHooks()
// restores the defaults.
#pragma once

#include <memory>

#include "foundation/threads.h"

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

namespace velmo::qel::analytics {

// The transport a new ingest client's connector uses.
std::shared_ptr<platform::http::Transport> IngestTransport();
// StartDetachedThread, unless a test made it fail.
pthread_t* StartDeliveryThread(ThreadFunction function, void* argument);

}  // namespace velmo::qel::analytics
