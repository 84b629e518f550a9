// IngestClient: the analytics client of the process. It holds what every
// event repeats (configuration, platform facts, identifiers, details),
// builds each send into one event JSON text and appends it to the per-user
// event queue with the analytics type "Ingest". Delivering queued events to
// the ingest endpoint is the same client's other half.
//
// Made by CreateAnalyticsClient (analytics_client.h), destroyed only through
// DestroyAnalyticsClient. Construction opens the queue, reads the platform
// facts and the process name once, looks the ingest address up in the
// dispatch table once, and makes the HTTP connector.
//
// Threads: the client takes no lock; calls into one client must not
// overlap (the analytics client service serialises them). Sends in flight
// and stopping are atomic, shared with a delivery thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "analytics/analytics_client.h"

namespace velmo::qel::analytics {

class DatabaseHandler;
class HTTPConnector;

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
  // (the queue refused the event). The whole event is built, the dispatch
  // lookup of "IsStage" and the companion probes included, before the queue
  // is looked at. May throw std::bad_alloc (the caller catches).
  std::int32_t sendAnalytics(const AnalyticsEventMap& event) override;
  std::int32_t ingest(IngestProgressCallback progress, std::uint32_t batchCount,
                      bool runInline) override;
  std::int32_t cancel() override;

  // Stops the client, waits up to min(wait, 30000) sleeps of 1 ms for sends
  // in flight, then releases the queue and the connector and frees the
  // client: 0 and `*client` null. 1 when sends are still in flight (nothing
  // freed, stopping stays set); 3 for a null address or client.
  static std::int32_t destroy(IngestClient** client, std::int32_t waitMilliseconds) noexcept;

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

  // Delivery's bookkeeping: a request counts as in flight from its start
  // until its outcome is recorded; destroy waits for it to reach 0.
  std::atomic<std::int32_t>& sendsInFlight() { return sendsInFlight_; }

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
  std::unique_ptr<HTTPConnector, ConnectorDelete> connector_;
};

}  // namespace velmo::qel::analytics
