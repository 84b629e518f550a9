#include "analytics/analytics_client_service.h"

#include <new>
#include <utility>

#include "analytics/analytics_client.h"
#include "analytics/ingest_client.h"
#include "analytics/ingest_api_key.h"
#include "platform/clock.h"
#include "services/service_lifecycle.h"
#include "services/service_slot.h"

using velmo::qel::analytics::ClientResult;
using velmo::qel::analytics::ToCode;

namespace {

constinit ServiceSlot<_KVXAnalyticsClientService> gAnalyticsClientService;

constexpr std::int32_t kNoService = 5;

std::time_t Now() { return static_cast<std::time_t>(platform::currentTime().seconds); }

}  // namespace

_KVXAnalyticsClientService::_KVXAnalyticsClientService()
    : defaultLoggingService_(
          ServiceHandle<_KVXLoggingService>::Adopt(_KVXLoggingService::GetInstance(nullptr))) {
  // A count lock that could not get its mutex never counts: such a service
  // could never be destroyed and would keep its client for good, so it
  // counts as a failed allocation.
  if (GetRetainCount() != 1) throw std::bad_alloc();
}

void _KVXAnalyticsClientService::BuildClientOnce(const AnalyticsClientConfig* config) {
  // A second creator waits here for the first one's build.
  MutexLock hold(mutex_);
  if (clientBuilt_) return;
  // A client that cannot be made (refused config, memory) leaves the service
  // in place without one; each case is logged by the factory.
  if (config != nullptr) {
    client_ = velmo::qel::analytics::CreateAnalyticsClient(config, 0);
  } else {
    const AnalyticsClientConfig defaults = DefaultConfig();
    client_ = velmo::qel::analytics::CreateAnalyticsClient(&defaults, 0);
  }
  clientBuilt_ = true;
}

_KVXAnalyticsClientService::~_KVXAnalyticsClientService() {
  gAnalyticsClientService.ClearIfCurrent(this);
  // Release has normally taken the client out already; a client still here
  // is shut down the same way.
  if (client_ != nullptr) {
    velmo::qel::analytics::ShutDownAnalyticsClient(&client_, kDestroyWaitMilliseconds);
  }
  throttle_.Clear();
}

_KVXAnalyticsClientService* _KVXAnalyticsClientService::GetInstance(
    const AnalyticsClientConfig* config) {
  // Only the object is made under the lifecycle lock; the client, whose
  // queue and dispatch session may wait for other processes, is built after
  // it, under the service's own mutex.
  _KVXAnalyticsClientService* service =
      gAnalyticsClientService.GetOrCreate([] { return new _KVXAnalyticsClientService(); });
  try {
    service->BuildClientOnce(config);
  } catch (...) {
    service->Release();  // the caller's reference: no service is left for it
    throw;
  }
  return service;
}

_KVXAnalyticsClientService* _KVXAnalyticsClientService::PeekInstance() {
  return gAnalyticsClientService.Peek();
}

_KVXAnalyticsClientService::AnalyticsClientConfig _KVXAnalyticsClientService::DefaultConfig() {
  AnalyticsClientConfig config;
  config.callerId = kDefaultCallerId;
  config.project = velmo::qel::analytics::GetIngestApiKey();
  config.ingestType = kDefaultIngestType;
  return config;
}

void _KVXAnalyticsClientService::Release() {
  AnalyticsClient* leaving = nullptr;
  {
    ServiceLifecycleGuard lifecycle;
    // Under the lifecycle lock no getter can add a reference, and every
    // other holder's Release waits here: a count of 1 means this is the
    // last one.
    if (GetRetainCount() == 1) {
      gAnalyticsClientService.ClearIfCurrent(this);
      MutexLock hold(mutex_);
      leaving = std::exchange(client_, nullptr);
    }
    _KVXService::Release();
  }
  // The wait for requests in flight runs without the lifecycle lock, so it
  // never holds up another thread's getter, release or log line. A request
  // still in flight at the end of the wait is cancelled and the run waited
  // for: nothing of the client outlives this call (unless it is made from
  // the run's own progress callback, which leaves the client to the run).
  if (leaving != nullptr) {
    velmo::qel::analytics::ShutDownAnalyticsClient(&leaving, kDestroyWaitMilliseconds);
  }
}

std::uint32_t _KVXAnalyticsClientService::GetType() { return KVXAnalyticsClientServiceGetType(); }

std::int32_t _KVXAnalyticsClientService::SetDetails(const AnalyticsDetails& details) {
  MutexLock hold(mutex_);
  if (client_ == nullptr) return kNoService;
  return client_->setDetails(details);
}

std::int32_t _KVXAnalyticsClientService::GetDetails(AnalyticsDetails& details) {
  MutexLock hold(mutex_);
  if (client_ == nullptr) return kNoService;
  return client_->getDetails(details);
}

std::int32_t _KVXAnalyticsClientService::SetDeviceGuid(const std::string& deviceGuid) {
  MutexLock hold(mutex_);
  if (client_ == nullptr || deviceGuid.empty()) return kNoService;
  return client_->setDeviceGuid(deviceGuid);
}

std::int32_t _KVXAnalyticsClientService::SendEvent(const AnalyticsEventMap& event,
                                                   std::uint32_t kind) {
  MutexLock hold(mutex_);
  if (client_ == nullptr) return kNoService;
  if (throttle_.IsThrottled(kind, Now())) return kNoService;
  return client_->sendAnalytics(event);
}

std::int32_t _KVXAnalyticsClientService::Ingest(
    velmo::qel::analytics::IngestProgressCallback progress, std::uint32_t batchCount,
    bool runInline) {
  AnalyticsClient* client = WithClient([](AnalyticsClient* current) { return current; });
  if (client == nullptr) return kNoService;
  return client->ingest(progress, batchCount, runInline);
}

std::int32_t _KVXAnalyticsClientService::Cancel() {
  AnalyticsClient* client = WithClient([](AnalyticsClient* current) { return current; });
  if (client == nullptr) return kNoService;
  return client->cancel();
}

std::int32_t _KVXAnalyticsClientService::SetProxyCredentials(const std::string& user,
                                                             const std::string& password) {
  MutexLock hold(mutex_);
  if (client_ == nullptr) return kNoService;
  return client_->setProxyCredentials(user, password, std::string());
}

bool _KVXAnalyticsClientService::IsThrottled(std::uint32_t kind) {
  MutexLock hold(mutex_);
  return throttle_.IsThrottled(kind, Now());
}
