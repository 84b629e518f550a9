// IngestClient: the analytics client of the process. It holds what every
// event repeats (configuration, platform facts, identifiers, details),
// builds each send into one event JSON text and appends it to the per-user
// event queue with the analytics type "Ingest". Delivering queued events to
// the ingest endpoint is the same client's other half.
//
// Made by CreateAnalyticsClient (analytics_client.h), destroyed only through
// DestroyAnalyticsClient. Construction opens the queue, reads the platform
// facts and the process name once, looks the ingest address up in the
// dispatch table once, and makes the HTTP connector of its delivery half.
//
// Threads: the client takes no lock; calls into one client must not
// overlap (the analytics client service serialises them). Sends in flight
// and stopping are atomic, shared with a delivery thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics_client.h"
#include "analytics/ingest_request.h"

namespace velmo::qel::analytics {

class DatabaseHandler;
class HTTPConnector;
struct IngestJob;

struct EventFacts;

// The analytics type of every event this client queues and delivers.
inline constexpr char kIngestAnalyticsType[] = "Ingest";
// The dispatch entries the client reads.
inline constexpr char kIngestEndpointName[] = "IngestAnalytics";
inline constexpr char kIsStageEntryName[] = "IsStage";
// The longest wait of destroy, in 1 ms steps.
inline constexpr std::int32_t kMaximumDestroyWaitMilliseconds = 30000;
// The user agent of events and of delivery requests.
inline constexpr char kClientUserAgent[] = "VELMO_ANALYTICS_CLIENT_MAC_1.0";

class IngestClient final : public AnalyticsClient {
 public:
  // A new client from a copy of `config`, or null: an empty project or
  // caller id 255 ("No Instance possible without project name or unknown
  // caller"), or an exception while making it ("Exception occured while
  // creating instance of IngestClient"); nothing is left behind then.
  static IngestClient* createInstance(const AnalyticsClientConfig& config) noexcept;

  // 0, 2 (no event queue), 3 (neither a user nor a device identifier), 6
  // (the queue refused the event, or the time cannot be told: no event is
  // stored without it). The whole event is built, the dispatch lookup of
  // "IsStage" and the companion probes included, before the queue is looked
  // at. May throw std::bad_alloc (the caller catches).
  std::int32_t sendAnalytics(const AnalyticsEventMap& event) override;
  // Delivery (ingest_client_delivery.cc). Counts up to FetchLimitForBatches(n)
  // pending "Ingest" events and delivers them, inline or on a thread of its
  // own, 26 to a post; the first batch is fetched just before its post, each
  // later one by the queue step that records the outcome of the one before
  // (a batch not posted is given back at once). 0 (started, or
  // inline done); 2 no event queue, no ingest address or no connector; 6 the
  // queue could not be read; 7 nothing pending; 8 stopping; 9 a run of this
  // client is under way; 10 the thread did not start. Every path logs
  // "Ending processing event with return code %d". Only 0 leads to a fetch.
  std::int32_t ingest(IngestProgressCallback progress, std::uint32_t batchCount,
                      bool runInline) override;
  // 2 without a connector; else ends the request in progress, sleeps 30 ms
  // and answers 0. Any thread.
  std::int32_t cancel() override;

  // Stops the client, waits up to min(wait, 30000) sleeps of 1 ms for sends
  // in flight, then releases the queue and the connector and frees the
  // client: 0 and `*client` null. 1 when sends are still in flight (nothing
  // freed, stopping stays set); 3 for a null address or client.
  static std::int32_t destroy(IngestClient** client, std::int32_t waitMilliseconds) noexcept;
  // The last release of a client: destroy with `waitMilliseconds`; when a
  // request is still in flight at the end of that wait, it is cancelled (as
  // cancel() does, again until it has ended) and the run, which refuses its
  // remaining batches, is waited for. So on return no run, request, thread
  // or progress callback of the client is left and the client is freed: 0,
  // `*client` null. Called on the run's own thread (from its progress
  // callback), it cannot wait for the run: the client is stopped and left to
  // the run, which calls no more progress callbacks and frees the client as
  // it ends; also 0 and `*client` null. 3 for a null address or client.
  static std::int32_t shutDown(IngestClient** client, std::int32_t waitMilliseconds) noexcept;

  // The caller table's name of the configured caller id.
  const char* getCallerName() const noexcept;
  // True when the dispatch entry "IsStage" has a non-empty value now. Opens
  // and releases one dispatch session.
  bool isStage() const;

  // The facts read at construction (for the client's own code and tests).
  const std::string& ingestAddress() const { return ingestAddress_; }
  const std::string& osText() const { return osText_; }
  const std::string& bitness() const { return bitness_; }
  const std::string& language() const { return language_; }
  const std::string& processName() const { return processName_; }
  const AnalyticsClientConfig& config() const { return config_; }
  bool hasEventQueue() const { return eventQueue_ != nullptr; }
  bool hasConnector() const { return connector_ != nullptr; }
  bool isStopping() const { return stopping_.load(); }
  // How many clients exist in the process (tests and diagnostics: a client
  // that destroy gave up on stays counted).
  static std::int32_t liveInstanceCount() noexcept;

  // Delivery's bookkeeping: a delivery run counts as in flight from its
  // start until its last batch is over, and each post once more while it
  // runs; destroy waits for the count to reach 0.
  std::atomic<std::int32_t>& sendsInFlight() { return sendsInFlight_; }
  bool isDeliveryRunning() const { return deliveryRunning_.load(); }

  // Delivery steps, public so that their rules can be tested alone.
  // The batch loop: delivers the job's total 26 at a time, reports progress
  // after each batch, then releases the job (and with it the run).
  void processBatches(std::unique_ptr<IngestJob> job);
  // Posts the job's next batch: the rows the previous post's completion
  // fetched for it, those that still hold that lease, when the lease leaves
  // time for the whole post (else they are given back and fetched again);
  // otherwise up to `batchSize` pending events fetched now. The completion
  // of the post records its outcome and, when `nextSize` asks for it, fetches
  // the batch after it in the same queue step. 8 stopping, 2 no connector
  // (a batch fetched for this post is then given back), 6 the fetch or the
  // lease test failed, 3 nothing was pending; 0 the server accepted the
  // batch (the job's events are then the rows it carried); 11 the request
  // could not be built, did not start or was not accepted (the rows count a
  // failure either way). Rows too deep to read count a failure on their own
  // and the rest is posted. May be called only by the run's thread.
  std::int32_t postEvents(IngestJob* job, std::int32_t batchSize);
  static std::string buildRequestBody(const IngestEventMap& batch,
                                      std::vector<std::int64_t>* unreadable);
  // The connector's completion callback: records the result in the job and
  // marks the batch delivered (0) or failed, in one queue step with the
  // fetch of the next batch when the run has one and is not stopping (and
  // alone when that step fails). Runs on the connector's worker.
  static int onRequestComplete(int result, const std::map<std::string, std::string>& headers,
                               const std::string& body, void* job);
  // Deletes the rows (success) or counts a failure: 0, or 5 without a queue
  // or when the queue refused, each with its error line.
  std::int32_t updateStatus(const IngestEventMap& events, bool success);

 protected:
  DatabaseHandler* eventQueue() const { return eventQueue_.get(); }
  HTTPConnector* connector() const { return connector_.get(); }

 private:
  // Gives the client's reference to the event queue back.
  struct QueueRelease {
    void operator()(DatabaseHandler* queue) const noexcept;
  };
  struct ConnectorDelete {
    void operator()(HTTPConnector* connector) const noexcept;
  };

  // Counts the clients alive, also through a constructor that throws.
  struct LiveCount {
    LiveCount() noexcept;
    ~LiveCount();
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
  };

  explicit IngestClient(const AnalyticsClientConfig& config);
  ~IngestClient();

  // Each returns 0, or a code the constructor does not look at: 5 (no
  // executable path), 4 (no ingest address).
  std::int32_t loadPlatformInfo();
  std::int32_t loadProcessName();
  std::int32_t loadIngestEndpoint();
  void makeConnector() noexcept;
  // The checks, the claim of the run and the fetch of ingest(); hands the
  // filled job back through `job` on 0.
  std::int32_t startRun(IngestProgressCallback progress, std::uint32_t batchCount,
                        std::unique_ptr<IngestJob>& job);
  static void* deliveryThreadEntry(void* job);
  void runBatches(IngestJob& job);
  // The batch postEvents posts, into the job's events: 0, or 6 when the
  // fetch or the lease test failed (nothing is then held).
  std::int32_t takeBatch(IngestJob& job, std::int32_t batchSize);
  // The outcome of the job's posted batch, with the fetch of the next one
  // (onRequestComplete).
  void recordOutcome(IngestJob& job, bool delivered);
  // Makes `rows` pending again at once where they still hold the lease of
  // `leaseTime`; a failure is logged and leaves them to their lease.
  void giveBack(const IngestEventMap& rows, std::int64_t leaseTime) noexcept;
  // Gives back the batch fetched for the next post, if one was.
  void giveBackNextBatch(IngestJob& job) noexcept;
  // The end of every run, also one that threw: releases the job (and the
  // run's claim), then frees the client when a last release left it to the
  // run.
  void endRun(std::unique_ptr<IngestJob> job) noexcept;
  // Everything an event says apart from the caller's fields, the time and
  // the environment read now.
  EventFacts gatherEventFacts() const;

  LiveCount liveCount_;
  AnalyticsClientConfig config_;
  std::unique_ptr<DatabaseHandler, QueueRelease> eventQueue_;
  std::string ingestAddress_;
  std::string osText_;
  std::string bitness_;
  std::string language_;
  std::string processName_;
  std::atomic<std::int32_t> sendsInFlight_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> deliveryRunning_{false};
  // The thread of the batch loop while one runs: a last release made on it
  // (from a progress callback) cannot wait for the run.
  std::atomic<std::thread::id> runThread_{};
  // Set by such a release: the run calls no more progress callbacks and
  // frees the client as it ends. Only the run's thread reads and writes it.
  bool freeWhenRunEnds_ = false;
  std::unique_ptr<HTTPConnector, ConnectorDelete> connector_;
};

// IngestClient::shutDown for the client the service holds (every client is
// an IngestClient).
std::int32_t ShutDownAnalyticsClient(AnalyticsClient** client,
                                     std::int32_t waitMilliseconds) noexcept;

}  // namespace velmo::qel::analytics
