// IngestJob: one delivery run of an ingest client, made by
// IngestClient::ingest and released when its batch loop has ended (or at
// once when no loop starts). Owning the job means owning the run: while it
// exists the client counts one send in flight (so destroy waits for the
// whole loop, not only for the request of the moment) and refuses a second
// run. Both are given back when the job is destroyed, as its last act: after
// that the client may be freed by another thread.
//
// The job leases no row of its own: each batch is fetched just before it is
// posted, so a run never holds rows that it is not posting at that moment.
#pragma once

#include <atomic>
#include <cstdint>

#include "analytics/ingest_client.h"
#include "analytics/ingest_request.h"

namespace velmo::qel::analytics {

// Holds the client's run claim and one send in flight, given back on
// destruction. Made only by IngestClient once the claim has succeeded.
class DeliveryRunClaim {
 public:
  DeliveryRunClaim(std::atomic<bool>& running, std::atomic<std::int32_t>& inFlight) noexcept
      : running_(running), inFlight_(inFlight) {}
  ~DeliveryRunClaim() {
    running_.store(false);
    inFlight_.fetch_sub(1);  // last: the client may be freed from here on
  }
  DeliveryRunClaim(const DeliveryRunClaim&) = delete;
  DeliveryRunClaim& operator=(const DeliveryRunClaim&) = delete;

 private:
  std::atomic<bool>& running_;
  std::atomic<std::int32_t>& inFlight_;
};

struct IngestJob {
  IngestJob(IngestClient* owner, IngestProgressCallback callback, std::atomic<bool>& running,
            std::atomic<std::int32_t>& inFlight) noexcept
      : claim(running, inFlight), client(owner), progress(callback) {}

  // First member, so destroyed last.
  DeliveryRunClaim claim;
  IngestClient* client;  // not owned
  // The number of events the run sets out to deliver: those pending when it
  // started, at most the fetch limit of its batch count.
  std::int32_t total = 0;
  // The batch being posted, as fetched just before its post; once the
  // request has gone, the rows it carried.
  IngestEventMap events;
  IngestProgressCallback progress;  // may be null
  // The connector's result for the batch's request, set by the completion
  // callback on the worker thread (-1 until then).
  std::atomic<int> requestResult{-1};
};

}  // namespace velmo::qel::analytics
