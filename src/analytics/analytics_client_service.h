// _KVXAnalyticsClientService: the process-wide service through which the
// library records analytics events. It owns the one analytics client of the
// process, hands it the details record and the device identifier, and
// passes each event on unless one of the same kind was accepted less than
// 2 seconds earlier (kind kUnthrottledEventKind is never throttled).
//
// Made by GetInstance (the C function KVXAnalyticsClientServiceCreate), given
// back with Release. The last release clears the singleton, so the next
// create starts from nothing: a new client, an empty last-send map.
//
// Locking: GetInstance makes the object under the service lifecycle lock and
// builds its client after it, under the service mutex (opening the queue
// and a dispatch session may wait for other processes: nothing waits so
// under the lifecycle lock); a second creator meanwhile gets the same
// service and waits on the mutex for the build. The service
// mutex guards the last-send map and every call into the client (the client
// holds only a leaf of its own, around its proxy account); it is level 34
// of the lock table (CONTRIBUTING.md), taken after the lifecycle lock (30;
// only the last release takes both) and is never held while the client is being
// destroyed or events are being delivered. The last release takes the client
// out under both locks, lets go of them, and only then shuts the client down
// (IngestClient::shutDown): it waits up to 30 s for requests in flight, then
// cancels one still running and waits for the run to end, and frees the
// client. Other threads may create, release and log meanwhile (unless the
// releasing thread itself held the lifecycle lock already).
#pragma once

#include <cstdint>
#include "platform/mutex.h"
#include <string>

#include "analytics/send_throttle.h"
#include "tavi/kvx_service.h"
#include "services/logging_service.h"
#include "services/service_handle.h"
#include "tavi/analytics.h"

namespace velmo::qel::analytics {
class AnalyticsClient;
}

struct _KVXAnalyticsClientService : public _KVXService {
 public:
  using AnalyticsClient = velmo::qel::analytics::AnalyticsClient;
  using AnalyticsClientConfig = velmo::qel::analytics::AnalyticsClientConfig;
  using AnalyticsDetails = velmo::qel::analytics::AnalyticsDetails;
  using AnalyticsEventMap = velmo::qel::analytics::AnalyticsEventMap;

  // Caller id of the default configuration (it has no row in the caller
  // table, so its events carry "Unknown").
  static constexpr std::int32_t kDefaultCallerId = 9;
  static constexpr const char* kDefaultIngestType = "morvane";
  // Waited for requests in flight at the last release, in 1 ms steps, before
  // one still running is cancelled.
  static constexpr std::int32_t kDestroyWaitMilliseconds = 30000;

  // The service with one more reference. The first call makes it with a
  // client of `config` (null: DefaultConfig()); later calls ignore `config`.
  // An exception (memory) reaches the caller and leaves no service behind.
  static _KVXAnalyticsClientService* GetInstance(const AnalyticsClientConfig* config);
  // The service without a reference, or null (tests and diagnostics).
  static _KVXAnalyticsClientService* PeekInstance();
  // Caller id 9, the ingest API key as project, "morvane", no framework
  // version.
  static AnalyticsClientConfig DefaultConfig();

  // 5 without a client; otherwise the client's answer (0).
  std::int32_t SetDetails(const AnalyticsDetails& details);
  std::int32_t GetDetails(AnalyticsDetails& details);
  // 5 without a client or for an empty text; otherwise 0.
  std::int32_t SetDeviceGuid(const std::string& deviceGuid);
  // 5 without a client or when throttled; otherwise the client's
  // sendAnalytics answer (0, 2, 3, 6). A send that passes the throttle has
  // its time recorded, whatever the client answers.
  std::int32_t SendEvent(const AnalyticsEventMap& event, std::uint32_t kind);
  // Delivery, for the holder of the service: 5 without a client; otherwise
  // the client's answer. The client is read under the service mutex, which
  // is let go before the client delivers or cancels, so sends and setters
  // go on meanwhile (the caller's reference keeps the client alive).
  std::int32_t Ingest(velmo::qel::analytics::IngestProgressCallback progress,
                      std::uint32_t batchCount, bool runInline);
  std::int32_t Cancel();
  // Stores the proxy account under the empty server name: 0, or 5 without a
  // client.
  std::int32_t SetProxyCredentials(const std::string& user, const std::string& password);
  // True when a send of `kind` now is dropped; records now otherwise.
  bool IsThrottled(std::uint32_t kind);

  std::uint32_t GetType() override;
  void Release() override;

  // Runs `work` with the client (null when its creation failed) under the
  // service mutex, so that calls into the client never overlap.
  template <typename Work>
  auto WithClient(Work&& work) {
    MutexLock hold(mutex_);
    return work(client_);
  }

 private:
  _KVXAnalyticsClientService();
  ~_KVXAnalyticsClientService() override;
  // Builds the client of `config` (null: DefaultConfig()) the first time; a
  // no-op once built (later configs are ignored).
  void BuildClientOnce(const AnalyticsClientConfig* config);

  // Held for the service's life; the service makes no calls on it.
  ServiceHandle<_KVXLoggingService> defaultLoggingService_;
  Mutex mutex_;  // level 34
  AnalyticsClient* client_ TAVI_GUARDED_BY(mutex_) = nullptr;
  bool clientBuilt_ TAVI_GUARDED_BY(mutex_) = false;
  velmo::qel::analytics::SendThrottle throttle_ TAVI_GUARDED_BY(mutex_);
};
