// The delivery half of the ingest client: posting queued events and
// cancelling a request in progress.
#include "analytics/http_connector.h"
#include "analytics/ingest_client.h"
#include "logging/client_lib_logger.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {

namespace {

// How long cancel gives the worker to see the cancel message.
constexpr std::int64_t kCancelSettleMilliseconds = 30;

}  // namespace

std::int32_t IngestClient::ingest(IngestProgressCallback /*progress*/, std::uint32_t /*batchCount*/,
                                  bool /*runInline*/) {
  // Batch delivery is not built yet: nothing is fetched, so no row is
  // leased, and the answer is that nothing was delivered.
  return ToCode(ClientResult::kNothingPending);
}

std::int32_t IngestClient::cancel() {
  if (connector() == nullptr) return ToCode(ClientResult::kNoEventQueue);
  connector()->cancel();
  platform::sleepForMilliseconds(kCancelSettleMilliseconds);
  return ToCode(ClientResult::kSuccess);
}

}  // namespace velmo::qel::analytics
