// IngestJob: one delivery run of an ingest client, made by
// IngestClient::ingest and released when its batch loop has ended (or at
// once when no loop starts). Owning the job means owning the run: while it
// exists the client counts one send in flight (so destroy waits for the
// whole loop, not only for the request of the moment) and refuses a second
// run. Both are given back when the job is destroyed, as its last act: after
// that the client may be freed by another thread.
//
// The job holds no row it is not about to post: a batch is fetched (and
// leased) either just before its post, or by the queue step that records the
// outcome of the batch before it; a fetched batch that is not posted is
// given back at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/database_handler.h"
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
  // The batch being posted, as fetched for its post; once the request has
  // gone, the rows it carried.
  IngestEventMap events;
  // How many rows the completion of the current post fetches for the batch
  // after it (0: none, the last batch), and how many the batch after that
  // one holds; set before the post.
  std::int32_t nextSize = 0;
  std::int32_t afterNextSize = 0;
  // Whether that fetch was made, and what it leased (possibly nothing) and
  // read beyond. Written by the completion callback on the connector's
  // worker while the run's thread waits for it; read by the run's thread
  // afterwards.
  bool nextFetched = false;
  LeasedBatch next;
  // The rows read (not leased) beyond the batch being posted: the likely
  // next batch. Only the run's thread touches it.
  IngestEventMap following;
  // A request body built ahead, while the post before ran, from the rows
  // then expected to make up the batch; used only when the batch turns out
  // to be exactly those rows. Only the run's thread touches it.
  struct PreparedPost {
    IngestEventMap rows;
    std::string body;
    std::vector<std::int64_t> unreadable;
  };
  std::optional<PreparedPost> prepared;
  IngestProgressCallback progress;  // may be null
  // The connector's result for the batch's request, set by the completion
  // callback on the worker thread (-1 until then).
  std::atomic<int> requestResult{-1};
};

}  // namespace velmo::qel::analytics
