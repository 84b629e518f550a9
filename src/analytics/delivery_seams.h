// The two points where event delivery reaches the outside world: the HTTP
// transport of a new ingest client's connector, and the start of a delivery
// thread. The ingest client calls both; tests put their own transport in
// place and make thread starts fail through delivery_testing.h.
//
// Threads: any. IngestTransport takes the delivery seams' mutex (level 58 of
// the lock table, a leaf) for the moment of reading the transport a test set.
#pragma once

#include <memory>

#include "foundation/threads.h"

namespace platform::http {
class Transport;
}

namespace velmo::qel::analytics {

// The transport a new ingest client's connector uses: libcurl's, unless a
// test set another.
std::shared_ptr<platform::http::Transport> IngestTransport();
// StartDetachedThread, unless a test made starts fail (then null, as when
// pthread_create fails).
pthread_t* StartDeliveryThread(ThreadFunction function, void* argument);

}  // namespace velmo::qel::analytics
