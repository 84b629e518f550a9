/*
 * Folds the two ways an attempt can end, an HTTP status or a stream error, into the connector's
 * single integer code; both maps are pure and keep no state.
 */
#include "analytics/http_connector_result.h"

namespace velmo::qel::analytics {

using platform::http::ErrorDomain;

int ResultForStatus(long status) {
  // The status alone does not tell whether a proxy user is set, so this map answers 190 and never
  // 191; telling them apart is left to the caller.
  if (status == 407) return ToCode(HTTPConnectorResult::kProxyAuthWithoutUser);
  if (status >= 200 && status <= 299) return ToCode(HTTPConnectorResult::kSuccess);
  return static_cast<int>(status);
}

int ResultForStreamError(const platform::http::StreamError& error) {
  switch (error.domain) {
    case ErrorDomain::Posix:
    case ErrorDomain::MacOSStatus:
    case ErrorDomain::Mach:
      return ToCode(HTTPConnectorResult::kPosixError);
    case ErrorDomain::NetDB:
      return ToCode(HTTPConnectorResult::kNetDBError);
    case ErrorDomain::NetServices:
      return ToCode(HTTPConnectorResult::kNetServicesError);
    case ErrorDomain::Http:
      return ToCode(HTTPConnectorResult::kHTTPError);
    case ErrorDomain::SystemConfiguration:
      return ToCode(HTTPConnectorResult::kSystemConfigurationError);
    // The only domain whose error code is looked at; the others map as a whole.
    case ErrorDomain::Ssl:
      switch (error.code) {
        case platform::http::kSslRootNotRecognised:
          return ToCode(HTTPConnectorResult::kRootNotRecognised);
        case platform::http::kSslNoRootCertificate:
          return ToCode(HTTPConnectorResult::kNoRootCertificate);
        case platform::http::kSslCertificateExpired:
          return ToCode(HTTPConnectorResult::kCertificateExpired);
        default:
          return ToCode(HTTPConnectorResult::kOtherError);
      }
    // Leaves the switch for the shared 70 below, which also takes a value that matches no case.
    case ErrorDomain::Other:
      break;
  }
  return ToCode(HTTPConnectorResult::kOtherError);
}

}  // namespace velmo::qel::analytics
