// Result codes of the HTTP connector and the maps onto them.
#pragma once

#include "platform/http.h"

namespace velmo::qel::analytics {

// What HTTPConnector::sendAsync answers.
enum class [[nodiscard]] SendAsyncResult : int {
  kStarted = 0,
  kThreadNotStarted = 1,
  kMissingArgument = 4,
  kBusy = 6,
};

// What the completion callback receives; an HTTP status other than 2xx and
// 407 arrives as itself.
enum class [[nodiscard]] HTTPConnectorResult : int {
  kSuccess = 0,          // a 2xx response
  kTimedOut = 2,         // the attempt did not finish within its time-out
  kCancelled = 5,        // cancelled; or the proxy's credentials could not be applied
  kPosixError = 65,      // connection refused, reset, closed
  kNetDBError = 66,      // host or proxy name not resolved
  kNetServicesError = 67,
  kHTTPError = 68,       // a reply that is not HTTP
  kSystemConfigurationError = 69,
  kOtherError = 70,      // any other failure, including a request that cannot be sent
  kRootNotRecognised = 97,  // self-signed or untrusted certificate
  kNoRootCertificate = 98,  // unknown issuer
  kCertificateExpired = 99,
  kProxyAuthWithoutUser = 190,  // 407 after the retry, no proxy user set
  kProxyAuthRefused = 191,      // 407 after the retry, with a proxy user
};

constexpr int ToCode(SendAsyncResult r) { return static_cast<int>(r); }
constexpr int ToCode(HTTPConnectorResult r) { return static_cast<int>(r); }

// 2xx gives 0 and 407 gives 190; any other status (1xx, 3xx, 4xx, 5xx, 600
// and above) passes through, so only a 2xx ever counts as delivered.
int ResultForStatus(long status);

// The stream error table, domains tested in order.
int ResultForStreamError(const platform::http::StreamError& error);

}  // namespace velmo::qel::analytics
