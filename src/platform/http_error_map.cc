// The one map from a failed libcurl transfer to a stream error.
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include "platform/http.h"

namespace platform::http {

CurlFailure classifyCurlFailure(int code, long osErrno, long verifyResult) {
  auto error = [](ErrorDomain domain, long value) {
    return CurlFailure{End::Error, StreamError{domain, value}};
  };
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
      // The attempt did not finish: the caller tells a time-out from a cancel.
      return CurlFailure{End::NotFinished, StreamError{}};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return error(ErrorDomain::NetDB, code);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return error(ErrorDomain::Posix, osErrno);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
      return error(ErrorDomain::Http, code);
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (verifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
          return error(ErrorDomain::Ssl, kSslCertificateExpired);
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
          return error(ErrorDomain::Ssl, kSslNoRootCertificate);
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
          return error(ErrorDomain::Ssl, kSslRootNotRecognised);
        default:
          // A host name mismatch among others: libcurl checks the name after
          // a chain that verified, so the verdict is X509_V_OK.
          return error(ErrorDomain::Ssl, code);
      }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_CACERT_BADFILE:
      return error(ErrorDomain::Ssl, code);
    default:
      return error(ErrorDomain::Other, code);
  }
}

}  // namespace platform::http
