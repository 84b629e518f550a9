// The C entry points of the analytics client service (include/tavi/analytics.h).
// Each copies what it is given before the service sees it; an exception
// (memory, while copying or building an event) ends the call with 5, or null
// from the create function.
#include <string>

#include "analytics/analytics_client_service.h"
#include "foundation/entry_guard.h"
#include "tavi/analytics.h"

namespace {

using velmo::qel::analytics::AnalyticsDetails;
using velmo::qel::analytics::AnalyticsEventMap;

// Has the same value as the service's own constant, so a caller that sees 5 cannot tell a null
// argument, an exception, a missing client and a throttled event apart.
constexpr std::int32_t kNoService = 5;

}  // namespace

extern "C" {

std::uint32_t KVXAnalyticsClientServiceGetType(void) noexcept {
  return KVX_ANALYTICS_CLIENT_SERVICE_TYPE;
}

// A null config is let through, unlike the null pointers refused below: the service then builds
// its default one.
KVXAnalyticsClientService* KVXAnalyticsClientServiceCreate(
    const velmo::qel::analytics::AnalyticsClientConfig* config) noexcept {
  // Creation logs nothing of its own when it fails: the answer is null.
  return GuardEntry(static_cast<KVXAnalyticsClientService*>(nullptr),
                    [&] { return _KVXAnalyticsClientService::GetInstance(config); });
}

std::int32_t KVXAnalyticsClientServiceSetDetails(KVXAnalyticsClientService* service,
                                                 const AnalyticsDetails* details) noexcept {
  if (service == nullptr || details == nullptr) return kNoService;
  // The copy is made inside the guard, because an exception leaving this noexcept function would
  // end the process.
  return GuardEntry(kNoService, [&] {
    const AnalyticsDetails copy = *details;
    return service->SetDetails(copy);
  });
}

std::int32_t KVXAnalyticsClientServiceGetDetails(KVXAnalyticsClientService* service,
                                                 AnalyticsDetails* details) noexcept {
  if (service == nullptr || details == nullptr) return kNoService;
  // The client's record is assigned straight into the caller's; without a client it stays
  // untouched.
  return GuardEntry(kNoService, [&] { return service->GetDetails(*details); });
}

std::int32_t KVXAnalyticsClientServiceSetDeviceGuid(KVXAnalyticsClientService* service,
                                                    const char* deviceGuid) noexcept {
  if (service == nullptr || deviceGuid == nullptr) return kNoService;
  // An empty text passes the null test but is refused by the service, also with 5, so the client's
  // own answer 3 does not come up here.
  return GuardEntry(kNoService, [&] { return service->SetDeviceGuid(std::string(deviceGuid)); });
}

std::int32_t KVXAnalyticsClientServiceSendEvent(KVXAnalyticsClientService* service,
                                                const AnalyticsEventMap* event,
                                                std::uint32_t kind) noexcept {
  if (service == nullptr || event == nullptr) return kNoService;
  return GuardEntry(kNoService, [&] {
    // Copied before the service takes its mutex, so the lock is not held meanwhile; an event that
    // is then throttled has been copied all the same.
    const AnalyticsEventMap copy = *event;
    return service->SendEvent(copy, kind);
  });
}

std::int32_t KVXAnalyticsClientServiceIngest(KVXAnalyticsClientService* service,
                                             velmo::qel::analytics::IngestProgressCallback progress,
                                             std::uint32_t batchCount, bool runInline) noexcept {
  // Only the service is tested; a null progress callback goes on to the client as it is.
  if (service == nullptr) return kNoService;
  return GuardEntry(kNoService,
                    [&] { return service->Ingest(progress, batchCount, runInline); });
}

std::int32_t KVXAnalyticsClientServiceCancel(KVXAnalyticsClientService* service) noexcept {
  if (service == nullptr) return kNoService;
  // Can run while another thread is inside Ingest, which lets go of the service mutex before it
  // delivers.
  return GuardEntry(kNoService, [&] { return service->Cancel(); });
}

std::int32_t KVXAnalyticsClientServiceSetProxyCredentials(KVXAnalyticsClientService* service,
                                                          const char* user,
                                                          const char* password) noexcept {
  // Empty texts are accepted. The service adds the empty server name, which selects the default
  // entry and replaces any earlier account.
  if (service == nullptr || user == nullptr || password == nullptr) return kNoService;
  return GuardEntry(kNoService, [&] {
    return service->SetProxyCredentials(std::string(user), std::string(password));
  });
}

}  // extern "C"
