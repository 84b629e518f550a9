// HTTP transport (the CFNetwork HTTP message and read stream), over libcurl.
//
// One Transaction is one request message, run once per attempt on the
// calling thread; every attempt of a request reuses it (and its connection,
// which NTLM needs). The transport holds only the platform's side: the
// caller decides attempts, header fields, result codes and cancellation.
//
// Fixed settings: HTTP/1.1; no redirects followed; protocols http and https
// only; no signals; no netrc, HSTS or alt-svc files; never verbose; "Expect:"
// and "Accept:" suppressed unless the caller sets them; TLS peer and host
// verification always on, trusting the file "/etc/ssl/certs/ca-certificates.crt"
// under the platform's rooted paths. The proxy comes from
// systemProxySettings() at every attempt; with none, none is used (libcurl
// never reads the environment itself).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class LocalMessagePort;
}

namespace platform::http {

// The stream error domains of the platform. NetServices,
// SystemConfiguration, MacOSStatus and Mach have no source on Linux.
enum class ErrorDomain { Posix, MacOSStatus, Mach, NetDB, NetServices, Http, SystemConfiguration, Ssl, Other };

struct StreamError {
  ErrorDomain domain = ErrorDomain::Other;
  long code = 0;
};

// Codes of the Ssl domain that name a certificate verdict.
constexpr long kSslRootNotRecognised = -9812;  // self-signed, untrusted
constexpr long kSslNoRootCertificate = -9813;  // issuer unknown
constexpr long kSslCertificateExpired = -9814;

using Field = std::pair<std::string, std::string>;

struct Request {
  std::string url;     // absolute http:// or https:// URL
  std::string method;  // sent as given
  std::vector<Field> fields;  // sent in this order, one per name
  const char* body = nullptr;  // not copied: must outlive the Transaction
  std::size_t bodySize = 0;
};

// The kept response body is bounded; the rest of a larger body is read and
// dropped.
constexpr std::size_t kMaxKeptBodyBytes = 1024 * 1024;

struct Response {
  bool headerComplete = false;
  long status = 0;
  std::vector<Field> fields;  // the last response's (a CONNECT's, for a CONNECT 407)
  std::string body;           // at most kMaxKeptBodyBytes
  // For a 407: the schemes its Proxy-Authenticate fields offered, as libcurl
  // read them (CURLINFO_PROXYAUTH_AVAIL, CURLAUTH_ bits); 0 otherwise.
  long proxySchemesOffered = 0;
};

enum class Scheme { Basic, Digest, NTLM };

struct ProxyChallenge {
  Scheme scheme = Scheme::Basic;
};

// The scheme the retry answers: the strongest of NTLM, Digest and Basic
// among the response's proxySchemesOffered (Negotiate and the rest are not
// used by this transport); none when none of them is offered.
std::optional<ProxyChallenge> proxyChallengeFrom(const Response& response);

struct ProxyCredentials {
  bool hasDomain = false;
  std::string accountDomain;
  std::string user;
  std::string password;
};

enum class End { Completed, Error, NotFinished };

struct AttemptControls {
  // Polled during the attempt; its messages go to onPortMessage. May be null.
  LocalMessagePort* cancelPort = nullptr;
  std::function<void(std::int32_t messageId)> onPortMessage;
  // A descriptor that, once readable, ends the attempt as not finished
  // (-1: none). Checked before the transfer starts too.
  int stopFd = -1;
  // A flag that, once set, ends the attempt the same way (may be null).
  const std::atomic<bool>* stopFlag = nullptr;
};

class Transaction {
 public:
  virtual ~Transaction() = default;
  // Sends the credentials for exactly the challenge's scheme from the next
  // attempt on. False when they cannot be applied.
  virtual bool applyProxyCredentials(const ProxyChallenge& challenge,
                                     const ProxyCredentials& credentials) = 0;
  // One attempt: runs until the response ends, an error, stop(), the stop
  // descriptor, or timeoutSeconds (<= 0: no transfer at all, NotFinished).
  virtual End run(int timeoutSeconds, const AttemptControls& controls) = 0;
  // Ends the running attempt as not finished; called from onPortMessage.
  virtual void stop() = 0;
  // Valid after Completed.
  virtual const Response& response() const = 0;
  // Valid after Error.
  virtual StreamError error() const = 0;
  // How many responses the last attempt received: an NTLM attempt answers
  // the proxy's challenge inside itself and receives two.
  virtual int responsesInLastRun() const = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Null when no transaction can be made.
  virtual std::unique_ptr<Transaction> open(Request request) = 0;
};

// The libcurl transport (process-wide, thread-safe).
std::shared_ptr<Transport> curlTransport();

// How one finished libcurl transfer that failed is reported. Exactly one
// function holds the map.
struct CurlFailure {
  End end = End::Error;  // Error, or NotFinished for time-outs and aborts
  StreamError error;
};
// code: a CURLcode other than CURLE_OK; osErrno: CURLINFO_OS_ERRNO;
// verifyResult: CURLINFO_SSL_VERIFYRESULT (an X509_V_ code).
CurlFailure classifyCurlFailure(int code, long osErrno, long verifyResult);

}  // namespace platform::http
