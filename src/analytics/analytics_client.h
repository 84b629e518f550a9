// AnalyticsClient: the interface of an analytics client, and the part every
// client shares (proxy credentials, the two identifiers, the details record).
// IngestClient (ingest_client.h) is its only implementation.
//
// A client is made by CreateAnalyticsClient and destroyed only through
// DestroyAnalyticsClient, so the destructor is protected and not virtual.
//
// Threads: calls into one client must not overlap; the analytics client
// service serialises its own calls with its mutex. The proxy credentials
// alone are also read by a delivery thread: they take their own leaf lock
// (proxy_credentials.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analytics/proxy_credentials.h"
#include "tavi/analytics.h"

namespace velmo::qel::analytics {

// Result codes of the client (plain integers on the wire of the service).
enum class [[nodiscard]] ClientResult : std::int32_t {
  kSuccess = 0,
  kNotDestroyed = 1,      // requests still in flight at the end of the wait
  kNoEventQueue = 2,      // also: no connector, for delivery
  kInvalidArgument = 3,   // empty identifier; neither identifier set; bad destroy arguments
  kNoEndpoint = 4,        // the ingest address could not be looked up
  kNotAvailable = 5,      // the executable path could not be read
  kQueueRefused = 6,      // the queue refused the event
  kNothingPending = 7,
  kStopping = 8,
  kDeliveryRunning = 9,   // a delivery run of this client is under way
  kThreadNotStarted = 10, // the delivery thread could not be started
  kNotDelivered = 11,     // a batch's request did not start or was not accepted
};

constexpr std::int32_t ToCode(ClientResult result) { return static_cast<std::int32_t>(result); }

// The key of the only proxy-credential entry a client writes or reads.
inline constexpr char kDefaultProxyServer[] = "DefaultProxyServer";

class AnalyticsClient {
 public:
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // With an empty server, stores (user, password) under
  // "DefaultProxyServer", replacing an earlier entry; any other server
  // stores nothing. Always 0. Any thread.
  virtual std::int32_t setProxyCredentials(const std::string& user, const std::string& password,
                                           const std::string& server);
  // An empty text yields 3 and changes nothing; otherwise stored, 0.
  virtual std::int32_t setUserGuid(const std::string& userGuid);
  virtual std::int32_t setDeviceGuid(const std::string& deviceGuid);
  // Copies the client's record out; 0.
  virtual std::int32_t getDetails(AnalyticsDetails& details);
  // Copies the caller's record in; 0.
  virtual std::int32_t setDetails(const AnalyticsDetails& details);
  // Builds one event from the client's state and `event`, and queues it.
  virtual std::int32_t sendAnalytics(const AnalyticsEventMap& event) = 0;
  // Delivers queued events in up to `batchCount` batches.
  virtual std::int32_t ingest(IngestProgressCallback progress, std::uint32_t batchCount,
                              bool runInline) = 0;
  // Ends a request in progress.
  virtual std::int32_t cancel() = 0;

  // Read access for the client's own code and for tests. The credentials
  // are copied out under their lock; any thread.
  ProxyCredentials::Entries proxyCredentials() const { return proxyCredentials_.entries(); }
  // The "DefaultProxyServer" account when it holds both texts.
  std::optional<ProxyAccount> defaultProxyAccount() const {
    return proxyCredentials_.completeAccount(kDefaultProxyServer);
  }
  const std::string& userGuid() const { return userGuid_; }
  const std::string& deviceGuid() const { return deviceGuid_; }
  const AnalyticsDetails& details() const { return details_; }

 protected:
  AnalyticsClient() = default;
  ~AnalyticsClient() = default;

 private:
  ProxyCredentials proxyCredentials_;
  std::string userGuid_;
  std::string deviceGuid_;
  AnalyticsDetails details_;
};

// The factory: type 0 is the ingest client (logs "Creating Log Instance of
// type 0" at info, then IngestClient::createInstance); any other type, or a
// null config, answers null without a line. Null also when the ingest client
// refuses the config or could not be made (each logged). Never throws.
AnalyticsClient* CreateAnalyticsClient(const AnalyticsClientConfig* config,
                                       std::int32_t clientType) noexcept;

// Stops `*client`, waits up to `waitMilliseconds` (at most 30000, in 1 ms
// steps) for requests in flight, then frees it and sets `*client` to null:
// 0. 1 when requests are still in flight (nothing freed); 3 for a null
// address or client or a `reserved` other than 0. Never throws.
std::int32_t DestroyAnalyticsClient(AnalyticsClient** client, std::int32_t reserved,
                                    std::int32_t waitMilliseconds) noexcept;

}  // namespace velmo::qel::analytics
