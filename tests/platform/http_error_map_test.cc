// The one map from a failed libcurl transfer to a stream error, and the
// reading of a proxy's challenge.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "platform/http.h"

namespace {

using platform::http::classifyCurlFailure;
using platform::http::End;
using platform::http::ErrorDomain;

// Checks two lookups with tables of hand-made input, without opening a connection.
// classifyCurlFailure gets a libcurl code, an errno and a certificate verify result, and answers
// how the stream ended, with an error domain and code. proxyChallengeFrom gets a response and
// answers the one scheme to use against the proxy, or nothing. A new case needs only a new row,
// whose name is traced when it fails.
TEST(CurlFailureMapTest, Table) {
  const struct {
    const char* name;
    CURLcode code;
    // The errno becomes the error code in the Posix rows: a refused connection with 111 gives 111,
    // and an empty reply with 0 gives 0. The verify result matters in the rows where the peer's
    // certificate was refused.
    long osErrno, verify;
    End end;
    ErrorDomain domain;
    // Outside the Posix domain this is the libcurl code itself, such as 47 for too many redirects,
    // except where the verify result picks one of the named kSsl constants. A certificate failure
    // with another verify result, such as a name mismatch or a revoked certificate, keeps
    // libcurl's 60.
    long errorCode;
  } rows[] = {
      {"time-out", CURLE_OPERATION_TIMEDOUT, 0, 0, End::NotFinished, ErrorDomain::Other, 0},
      {"aborted", CURLE_ABORTED_BY_CALLBACK, 0, 0, End::NotFinished, ErrorDomain::Other, 0},
      {"host not resolved", CURLE_COULDNT_RESOLVE_HOST, 0, 0, End::Error, ErrorDomain::NetDB, 6},
      {"proxy not resolved", CURLE_COULDNT_RESOLVE_PROXY, 0, 0, End::Error, ErrorDomain::NetDB, 5},
      {"refused", CURLE_COULDNT_CONNECT, 111, 0, End::Error, ErrorDomain::Posix, 111},
      {"send", CURLE_SEND_ERROR, 32, 0, End::Error, ErrorDomain::Posix, 32},
      {"receive", CURLE_RECV_ERROR, 104, 0, End::Error, ErrorDomain::Posix, 104},
      {"nothing", CURLE_GOT_NOTHING, 0, 0, End::Error, ErrorDomain::Posix, 0},
      {"not HTTP", CURLE_WEIRD_SERVER_REPLY, 0, 0, End::Error, ErrorDomain::Http, 8},
      {"redirects", CURLE_TOO_MANY_REDIRECTS, 0, 0, End::Error, ErrorDomain::Http, 47},
      {"expired", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_HAS_EXPIRED, End::Error,
       ErrorDomain::Ssl, platform::http::kSslCertificateExpired},
      {"issuer unknown", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       End::Error, ErrorDomain::Ssl, platform::http::kSslNoRootCertificate},
      {"issuer missing", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
       End::Error, ErrorDomain::Ssl, platform::http::kSslNoRootCertificate},
      {"self-signed", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
       End::Error, ErrorDomain::Ssl, platform::http::kSslRootNotRecognised},
      {"self-signed in chain", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
       End::Error, ErrorDomain::Ssl, platform::http::kSslRootNotRecognised},
      {"untrusted", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_UNTRUSTED, End::Error,
       ErrorDomain::Ssl, platform::http::kSslRootNotRecognised},
      {"name mismatch", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_OK, End::Error, ErrorDomain::Ssl, 60},
      {"revoked", CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_REVOKED, End::Error, ErrorDomain::Ssl,
       60},
      {"handshake", CURLE_SSL_CONNECT_ERROR, 0, 0, End::Error, ErrorDomain::Ssl, 35},
      {"trust store unreadable", CURLE_SSL_CACERT_BADFILE, 0, 0, End::Error, ErrorDomain::Ssl, 77},
      {"malformed URL", CURLE_URL_MALFORMAT, 0, 0, End::Error, ErrorDomain::Other, 3},
      {"protocol refused", CURLE_UNSUPPORTED_PROTOCOL, 0, 0, End::Error, ErrorDomain::Other, 1},
      {"short body", CURLE_PARTIAL_FILE, 0, 0, End::Error, ErrorDomain::Other, 18},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::http::CurlFailure failure = classifyCurlFailure(row.code, row.osErrno, row.verify);
    EXPECT_EQ(failure.end, row.end);
    // A time-out or an abort ends as NotFinished and carries no error to compare; the Other and 0
    // in those rows are fillers.
    if (row.end != End::Error) continue;
    EXPECT_EQ(failure.error.domain, row.domain);
    EXPECT_EQ(failure.error.code, row.errorCode);
  }
}

// The scheme the retry answers, from the schemes libcurl read in the 407
// (CURLINFO_PROXYAUTH_AVAIL): NTLM over Digest over Basic, and nothing this
// transport does not answer.
TEST(ProxyChallengeTest, StrongestOfTheOfferedSchemes) {
  using platform::http::Scheme;
  const struct {
    const char* name;
    // A bit mask, since a proxy may offer several schemes at once. Bits for schemes that are not
    // answered are passed over without spoiling the rest: Negotiate beside Basic gives Basic,
    // while Negotiate alone gives nothing.
    long offered;
    std::optional<Scheme> answered;
  } rows[] = {
      {"none", 0, std::nullopt},
      {"Basic", CURLAUTH_BASIC, Scheme::Basic},
      {"Digest", CURLAUTH_DIGEST, Scheme::Digest},
      {"NTLM", CURLAUTH_NTLM, Scheme::NTLM},
      {"Digest over Basic", CURLAUTH_BASIC | CURLAUTH_DIGEST, Scheme::Digest},
      {"NTLM over Basic", CURLAUTH_BASIC | CURLAUTH_NTLM, Scheme::NTLM},
      {"NTLM over Digest", CURLAUTH_DIGEST | CURLAUTH_NTLM, Scheme::NTLM},
      {"all three", CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM, Scheme::NTLM},
      {"Negotiate alone", CURLAUTH_NEGOTIATE, std::nullopt},
      {"Negotiate beside Basic", CURLAUTH_NEGOTIATE | CURLAUTH_BASIC, Scheme::Basic},
      {"Negotiate beside NTLM", CURLAUTH_NEGOTIATE | CURLAUTH_NTLM, Scheme::NTLM},
      {"Bearer alone", CURLAUTH_BEARER, std::nullopt},
      {"Bearer beside Digest", CURLAUTH_BEARER | CURLAUTH_DIGEST, Scheme::Digest},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::http::Response response;
    // Each row gets the same complete 407 response, so the offered mask is the only thing that can
    // change the answer.
    response.status = 407;
    response.headerComplete = true;
    response.proxySchemesOffered = row.offered;
    std::optional<platform::http::ProxyChallenge> challenge = platform::http::proxyChallengeFrom(response);
    // Stays empty when there is no challenge, so one comparison covers both a wrong scheme and an
    // answer where none was due, and an empty challenge is never dereferenced.
    std::optional<Scheme> answered;
    if (challenge) answered = challenge->scheme;
    EXPECT_EQ(answered, row.answered);
  }
}

}  // namespace
