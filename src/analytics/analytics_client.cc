#include "analytics/analytics_client.h"

namespace velmo::qel::analytics {

std::int32_t AnalyticsClient::setProxyCredentials(const std::string& user,
                                                  const std::string& password,
                                                  const std::string& server) {
  // Only the default entry is ever read, so a named server is not stored.
  if (server.empty()) proxyCredentials_.store(kDefaultProxyServer, user, password);
  return ToCode(ClientResult::kSuccess);
}

// The empty text is refused before the assignment, so an identifier once set can be replaced but
// not cleared here.
std::int32_t AnalyticsClient::setUserGuid(const std::string& userGuid) {
  if (userGuid.empty()) return ToCode(ClientResult::kInvalidArgument);
  userGuid_ = userGuid;
  return ToCode(ClientResult::kSuccess);
}

std::int32_t AnalyticsClient::setDeviceGuid(const std::string& deviceGuid) {
  if (deviceGuid.empty()) return ToCode(ClientResult::kInvalidArgument);
  deviceGuid_ = deviceGuid;
  return ToCode(ClientResult::kSuccess);
}

std::int32_t AnalyticsClient::getDetails(AnalyticsDetails& details) {
  details = details_;
  return ToCode(ClientResult::kSuccess);
}

std::int32_t AnalyticsClient::setDetails(const AnalyticsDetails& details) {
  details_ = details;
  return ToCode(ClientResult::kSuccess);
}

}  // namespace velmo::qel::analytics
