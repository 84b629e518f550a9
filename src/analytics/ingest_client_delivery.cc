// The delivery half of the ingest client: fetching queued events, posting
// them in batches, recording each outcome in the queue (together with the
// fetch of the next batch), giving back rows a run does not post, and
// cancelling a request in progress.
#include <algorithm>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/delivery_seams.h"
#include "analytics/http_connector.h"
#include "analytics/ingest_api_key.h"
#include "analytics/ingest_client.h"
#include "analytics/ingest_job.h"
#include "analytics/queue_rules.h"
#include "logging/client_lib_logger.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {

namespace {

// How long cancel gives the worker to see the cancel message.
constexpr std::int64_t kCancelSettleMilliseconds = 30;

constexpr char kNoQueueLine[] = "DB instance not initialized to send out analytics";

// The most attempts one post makes (a proxy's authentication legs).
constexpr std::int64_t kAttemptsPerPost = 3;
// How long after its lease a fetched batch may still start its post: every
// attempt then ends inside the lease, so no other deliverer can have
// fetched the rows meanwhile.
constexpr std::int64_t kLeaseLeftToStartAPost =
    rules::kLeaseSeconds - kAttemptsPerPost * kIngestRequestTimeoutSeconds;
static_assert(kLeaseLeftToStartAPost > 0, "three attempts must end inside the lease");

// Whether a batch leased at `leaseTime` may be posted at `now` (a clock set
// back only lengthens the lease).
constexpr bool LeaseCoversAPost(std::int64_t leaseTime, std::int64_t now) {
  return now - leaseTime < kLeaseLeftToStartAPost;
}

// Builds the request body of `rows` into the job's prepared post; nothing
// when there are none or memory runs out (the post builds its own then).
void PreparePost(IngestJob& job, IngestEventMap rows) noexcept {
  job.prepared.reset();
  if (rows.empty()) return;
  try {
    IngestJob::PreparedPost prepared;
    prepared.body = IngestClient::buildRequestBody(rows, &prepared.unreadable);
    prepared.rows = std::move(rows);
    job.prepared = std::move(prepared);
  } catch (...) {
  }
}

std::vector<std::int64_t> IndexesOf(const IngestEventMap& events) {
  std::vector<std::int64_t> indexes;
  indexes.reserve(events.size());
  for (const auto& entry : events) indexes.push_back(entry.first);
  return indexes;
}

// One post counted in flight for as long as it runs.
class PostInFlight {
 public:
  explicit PostInFlight(std::atomic<std::int32_t>& count) noexcept : count_(count) {
    count_.fetch_add(1);
  }
  ~PostInFlight() { count_.fetch_sub(1); }
  PostInFlight(const PostInFlight&) = delete;
  PostInFlight& operator=(const PostInFlight&) = delete;

 private:
  std::atomic<std::int32_t>& count_;
};

}  // namespace

std::int32_t IngestClient::ingest(IngestProgressCallback progress, std::uint32_t batchCount,
                                  bool runInline) {
  std::unique_ptr<IngestJob> job;
  std::int32_t result = startRun(progress, batchCount, job);
  if (result == ToCode(ClientResult::kSuccess)) {
    if (runInline) {
      processBatches(std::move(job));
    } else if (StartDeliveryThread(&IngestClient::deliveryThreadEntry, job.get()) != nullptr) {
      // The thread owns the job (and the run) from here on.
      static_cast<void>(job.release());
    } else {
      // Releasing the job ends the run; nothing was fetched yet, so every
      // row stays pending for the next run.
      job.reset();
      analyticsLog()->error(kAnalyticsComponent,
                            "Unable to start the thread to send out analytics");
      result = ToCode(ClientResult::kThreadNotStarted);
    }
  }
  // Nothing of the client is touched from here on: a run that a last release
  // left to itself has freed the client as it ended.
  analyticsLog()->info(kAnalyticsComponent, "Ending processing event with return code %d", result);
  return result;
}

std::int32_t IngestClient::startRun(IngestProgressCallback progress, std::uint32_t batchCount,
                                    std::unique_ptr<IngestJob>& job) {
  if (!eventQueue_) {
    analyticsLog()->error(kAnalyticsComponent, "%s", kNoQueueLine);
    return ToCode(ClientResult::kNoEventQueue);
  }
  // Without an address or a connector no request could start: nothing is
  // fetched, so these failures of our own never count towards a row's purge.
  if (ingestAddress_.empty()) {
    analyticsLog()->error(kAnalyticsComponent, "No ingest address to send out analytics");
    return ToCode(ClientResult::kNoEventQueue);
  }
  if (!connector_) {
    analyticsLog()->error(kAnalyticsComponent, "No HTTP connector to send out analytics");
    return ToCode(ClientResult::kNoEventQueue);
  }
  // One run at a time: a second one would only compete with the first for
  // the same rows and, sharing the connector, see its requests refused.
  if (deliveryRunning_.exchange(true)) {
    analyticsLog()->info(kAnalyticsComponent, "A delivery of analytics events is under way");
    return ToCode(ClientResult::kDeliveryRunning);
  }
  // Counted in flight before stopping is read, so that a destroy either sees
  // the run and waits for it, or the run sees stopping.
  sendsInFlight_.fetch_add(1);
  IngestJob* made = new (std::nothrow) IngestJob(this, progress, deliveryRunning_, sendsInFlight_);
  if (made == nullptr) {
    deliveryRunning_.store(false);
    sendsInFlight_.fetch_sub(1);
    throw std::bad_alloc();
  }
  job.reset(made);
  if (stopping_.load()) {
    job.reset();
    return ToCode(ClientResult::kStopping);
  }

  // The run counts what it sets out to deliver and leases nothing yet: each
  // batch is fetched just before its post (postEvents).
  std::int32_t pending = 0;
  const std::int32_t counted = eventQueue_->countPendingEvents(
      kIngestAnalyticsType, FetchLimitForBatches(batchCount), pending);
  if (counted != 0) {
    analyticsLog()->error(kAnalyticsComponent,
                          "Unable to fetch events to send out analytics, DB returned error %d",
                          counted);
    job.reset();
    return ToCode(ClientResult::kQueueRefused);
  }
  if (pending == 0) {
    job.reset();
    return ToCode(ClientResult::kNothingPending);
  }
  job->total = pending;
  return ToCode(ClientResult::kSuccess);
}

void* IngestClient::deliveryThreadEntry(void* job) {
  std::unique_ptr<IngestJob> owned(static_cast<IngestJob*>(job));
  IngestClient* client = owned->client;
  try {
    client->processBatches(std::move(owned));
  } catch (...) {
    // Only memory runs out here; the run has ended (processBatches).
  }
  return nullptr;
}

void IngestClient::processBatches(std::unique_ptr<IngestJob> job) {
  runThread_.store(std::this_thread::get_id());
  try {
    runBatches(*job);
  } catch (...) {
    endRun(std::move(job));
    throw;
  }
  endRun(std::move(job));
}

void IngestClient::runBatches(IngestJob& job) {
  const std::int32_t total = job.total;
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;
  // The batches of the events counted at the start: 26 at a time, the last
  // one holding the rest. The first is fetched just before its post, each
  // later one by the queue step that records the outcome of the one before.
  for (std::int32_t offered = 0; offered < total;) {
    const std::int32_t size =
        std::min(static_cast<std::int32_t>(kEventsPerPost), total - offered);
    offered += size;
    job.nextSize = std::min(static_cast<std::int32_t>(kEventsPerPost), total - offered);
    job.afterNextSize =
        std::min(static_cast<std::int32_t>(kEventsPerPost), total - offered - job.nextSize);
    job.events.clear();
    if (postEvents(&job, size) == ToCode(ClientResult::kSuccess)) {
      // Rows the fetch did not find (another deliverer has them) or that
      // could not be read were not delivered by this run.
      const auto delivered = static_cast<std::int32_t>(job.events.size());
      succeeded += delivered;
      failed += size - delivered;
    } else {
      failed += size;
    }
    // A host that gave up the client from its callback hears no more.
    if (job.progress != nullptr && !freeWhenRunEnds_) {
      IngestProgress progress{total, succeeded, failed,
                              static_cast<std::uint8_t>(succeeded + failed == total ? 1 : 0)};
      job.progress(&progress);
    }
  }
  job.events.clear();
}

void IngestClient::endRun(std::unique_ptr<IngestJob> job) noexcept {
  // A batch fetched for a post that did not come (a run that threw) goes
  // back at once.
  if (job) giveBackNextBatch(*job);
  runThread_.store(std::thread::id());
  // Read before the run's claim goes: from then on another thread may free
  // the client, but only this thread can have asked for the hand-over.
  const bool freeClient = freeWhenRunEnds_;
  job.reset();
  if (freeClient) {
    IngestClient* self = this;
    static_cast<void>(destroy(&self, kMaximumDestroyWaitMilliseconds));
  }
}

std::int32_t IngestClient::postEvents(IngestJob* job, std::int32_t batchSize) {
  if (stopping_.load() || !connector_) {
    // A batch fetched for this post is not posted: it goes back at once.
    giveBackNextBatch(*job);
    return stopping_.load() ? ToCode(ClientResult::kStopping) : ToCode(ClientResult::kNoEventQueue);
  }
  const std::int32_t taken = takeBatch(*job, batchSize);
  if (taken != ToCode(ClientResult::kSuccess)) return taken;
  if (job->events.empty()) return ToCode(ClientResult::kInvalidArgument);
  PostInFlight inFlight(sendsInFlight_);

  std::string body;
  try {
    std::vector<std::int64_t> unreadable;
    if (job->prepared && job->prepared->rows == job->events) {
      body = std::move(job->prepared->body);
      unreadable = std::move(job->prepared->unreadable);
    } else {
      body = buildRequestBody(job->events, &unreadable);
    }
    job->prepared.reset();
    if (!unreadable.empty()) {
      // A row past the reader's depth bound is recorded as not delivered on
      // its own (and purged after its 51st failure); the rest of the batch
      // goes.
      IngestEventMap setAside;
      for (std::int64_t index : unreadable) setAside.insert(job->events.extract(index));
      static_cast<void>(updateStatus(setAside, false));
    }
  } catch (...) {
    // A batch whose request cannot be built (memory) is a failed delivery:
    // its rows count a failure instead of being held for nothing.
    try {
      static_cast<void>(updateStatus(job->events, false));
    } catch (...) {
    }
    job->events.clear();
    return ToCode(ClientResult::kNotDelivered);
  }
  if (job->events.empty()) return ToCode(ClientResult::kNotDelivered);

  const std::string& apiKey = GetIngestApiKey();
  // Applied only when the entry exists with both texts; otherwise the
  // connector keeps what an earlier batch gave it.
  if (const std::optional<ProxyAccount> account = defaultProxyAccount()) {
    connector_->setProxyCredentials(account->user, account->password);
  }
  job->requestResult.store(-1);
  const int started = connector_->sendAsync(
      ingestAddress_, IngestRequestPath(apiKey), kIngestMethod, IngestRequestHeaders(apiKey), body,
      0, job, kIngestRequestTimeoutSeconds, &IngestClient::onRequestComplete);
  if (started != 0) {
    static_cast<void>(updateStatus(job->events, false));
    return ToCode(ClientResult::kNotDelivered);
  }
  // While the request runs: the body of the next batch, from the rows the
  // fetch of this one read (not leased) as the likely next batch.
  PreparePost(*job, std::exchange(job->following, {}));
  // Returns once the completion callback has recorded the outcome.
  connector_->waitIdle();
  return job->requestResult.load() == 0 ? ToCode(ClientResult::kSuccess)
                                        : ToCode(ClientResult::kNotDelivered);
}

std::int32_t IngestClient::takeBatch(IngestJob& job, std::int32_t batchSize) {
  if (job.nextFetched) {
    job.nextFetched = false;
    LeasedBatch next = std::exchange(job.next, {});
    job.following = std::move(next.following);
    if (next.events.empty()) return ToCode(ClientResult::kSuccess);  // none was pending
    if (LeaseCoversAPost(next.leaseTime, platform::currentTime().seconds)) {
      // Rows another deliverer has taken or delivered meanwhile are left
      // out: this run posts only rows that still hold its lease.
      const std::int32_t held = eventQueue_->retainLeasedEvents(next);
      if (held == 0) {
        job.events = std::move(next.events);
        return ToCode(ClientResult::kSuccess);
      }
      analyticsLog()->error(kAnalyticsComponent,
                            "Unable to fetch events to send out analytics, DB returned error %d",
                            held);
      giveBack(next.events, next.leaseTime);
      return ToCode(ClientResult::kQueueRefused);
    }
    // Leased too long ago (a slow progress callback) for the post's
    // attempts to end inside the lease: given back and fetched afresh.
    giveBack(next.events, next.leaseTime);
  }
  // Fetched (and leased) only now, just before the post: the lease of 600
  // seconds outlasts the post's three attempts of 180 seconds, so no row is
  // ever posted after its lease has run out or another deliverer has taken
  // it.
  const std::int32_t fetched =
      eventQueue_->fetchEvents(job.events, kIngestAnalyticsType, batchSize);
  if (fetched != 0) {
    analyticsLog()->error(kAnalyticsComponent,
                          "Unable to fetch events to send out analytics, DB returned error %d",
                          fetched);
    job.events.clear();
    return ToCode(ClientResult::kQueueRefused);
  }
  return ToCode(ClientResult::kSuccess);
}

void IngestClient::giveBack(const IngestEventMap& rows, std::int64_t leaseTime) noexcept {
  if (rows.empty() || !eventQueue_) return;
  try {
    const std::int32_t result = eventQueue_->releaseEvents(IndexesOf(rows), leaseTime);
    if (result != 0) {
      analyticsLog()->error(kAnalyticsComponent,
                            "Unable to give analytics events back, DB returned %d", result);
    }
  } catch (...) {
    // No memory for the index list: the rows wait for their lease to end.
  }
}

void IngestClient::giveBackNextBatch(IngestJob& job) noexcept {
  if (!job.nextFetched) return;
  job.nextFetched = false;
  giveBack(job.next.events, job.next.leaseTime);
  job.next.events.clear();
}

std::string IngestClient::buildRequestBody(const IngestEventMap& batch,
                                           std::vector<std::int64_t>* unreadable) {
  return BuildIngestRequestBody(batch, unreadable);
}

int IngestClient::onRequestComplete(int result, const std::map<std::string, std::string>& headers,
                                    const std::string& body, void* job) {
  // Only the result counts; the server's headers and body are not read.
  static_cast<void>(headers);
  static_cast<void>(body);
  IngestJob* owner = static_cast<IngestJob*>(job);
  try {
    owner->client->recordOutcome(*owner, result == 0);
  } catch (...) {
    // No memory for the index list: the rows keep their lease.
  }
  owner->requestResult.store(result);
  return 0;
}

void IngestClient::recordOutcome(IngestJob& job, bool delivered) {
  if (job.nextSize > 0 && !stopping_.load() && eventQueue_) {
    // One queue transaction (one commit) for this batch's outcome and the
    // next batch's lease, where the two would take one each. It also reads
    // the rows after that batch, so that the run can build the body of the
    // batch after the next while the next one is posted.
    LeasedBatch next;
    const std::int32_t stepped = eventQueue_->updateStatusAndFetchEvents(
        IndexesOf(job.events), delivered, kIngestAnalyticsType, job.nextSize, job.afterNextSize,
        next);
    if (stepped == 0) {
      job.next = std::move(next);
      job.nextFetched = true;
      return;
    }
    // The step changed nothing: the outcome is recorded on its own, and the
    // next batch is fetched just before its post.
  }
  static_cast<void>(updateStatus(job.events, delivered));
}

std::int32_t IngestClient::updateStatus(const IngestEventMap& events, bool success) {
  std::vector<std::int64_t> indexes;
  indexes.reserve(events.size());
  for (const auto& entry : events) indexes.push_back(entry.first);
  if (!eventQueue_) {
    analyticsLog()->error(kAnalyticsComponent, "%s", kNoQueueLine);
    return ToCode(ClientResult::kNotAvailable);
  }
  const std::int32_t result = eventQueue_->updateEventStatus(indexes, success);
  if (result != 0) {
    analyticsLog()->error(kAnalyticsComponent, "Unable to send analytics events, DB returned %d",
                          result);
    return ToCode(ClientResult::kNotAvailable);
  }
  return ToCode(ClientResult::kSuccess);
}

std::int32_t IngestClient::cancel() {
  if (!connector_) return ToCode(ClientResult::kNoEventQueue);
  static_cast<void>(connector_->cancel());
  platform::sleepForMilliseconds(kCancelSettleMilliseconds);
  return ToCode(ClientResult::kSuccess);
}

}  // namespace velmo::qel::analytics
