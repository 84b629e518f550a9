#include "platform/http.h"

#include <curl/curl.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/message_port.h"
#include "platform/never_destroyed.h"
#include "platform/proxy.h"
#include "platform/sandbox.h"

namespace platform::http {
namespace {

constexpr const char* kTrustStore = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kTrustFolder = "/etc/ssl/certs";
// The longest single wait of the loop; the deadline and the descriptors end
// it earlier.
constexpr int kLongestPollMilliseconds = 1000;

// The schemes this transport answers, strongest first, with their libcurl
// bits.
struct SchemeBit {
  Scheme scheme;
  long bit;
};
constexpr SchemeBit kSchemesStrongestFirst[] = {
    {Scheme::NTLM, static_cast<long>(CURLAUTH_NTLM)},
    {Scheme::Digest, static_cast<long>(CURLAUTH_DIGEST)},
    {Scheme::Basic, static_cast<long>(CURLAUTH_BASIC)},
};

long curlBit(Scheme scheme) {
  for (const SchemeBit& entry : kSchemesStrongestFirst) {
    if (entry.scheme == scheme) return entry.bit;
  }
  return static_cast<long>(CURLAUTH_BASIC);
}

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Field names compare without regard to case, so a caller's "expect" keeps init() from adding its
// own "Expect:" line.
bool hasField(const std::vector<Field>& fields, const char* name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const Field& f) { return sameName(f.first, name); });
}

// The slist of one request, freed with it.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  // curl_slist_append returns null on failure and leaves the old list as it was. Storing its
  // result only on success keeps the earlier lines owned, so the destructor can still free them.
  bool append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class CurlTransaction final : public Transaction {
 public:
  explicit CurlTransaction(Request request) : request_(std::move(request)) {}
  CurlTransaction(const CurlTransaction&) = delete;
  CurlTransaction& operator=(const CurlTransaction&) = delete;
  // The easy handle has to leave the multi handle before either is cleaned up. After a run it is
  // already out, and removing it again does nothing. Either handle is null when init() could not
  // create it. The header list is a member, so it is freed after this body, once no handle refers
  // to it.
  ~CurlTransaction() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Must succeed before any other method is used; open() discards the transaction otherwise. The
  // header list has to be complete before configure(), which hands its head to libcurl: that head
  // is still null until the first append.
  bool init() {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) return false;
    for (const Field& field : request_.fields) {
      // "Name:" alone would remove the field; "Name;" sends it empty.
      std::string line = field.second.empty() ? field.first + ";" : field.first + ": " + field.second;
      if (!headers_.append(line)) return false;
    }
    if (!hasField(request_.fields, "Expect") && !headers_.append("Expect:")) return false;
    if (!hasField(request_.fields, "Accept") && !headers_.append("Accept:")) return false;
    caFile_ = platform::rootedPath(kTrustStore);
    caFolder_ = platform::rootedPath(kTrustFolder);
    return configure();
  }

  bool applyProxyCredentials(const ProxyChallenge& challenge,
                             const ProxyCredentials& credentials) override {
    std::string user = credentials.user;
    // libcurl splits "DOMAIN\user" itself for NTLM.
    if (challenge.scheme == Scheme::NTLM && credentials.hasDomain) {
      user = credentials.accountDomain + "\\" + credentials.user;
    }
    proxyUser_ = user;
    proxyPassword_ = credentials.password;
    // Exactly the offered scheme, never a set that libcurl would choose from.
    return curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, curlBit(challenge.scheme)) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxyUser_.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str()) == CURLE_OK;
  }

  End run(int timeoutSeconds, const AttemptControls& controls) override;

  // Meant for the thread that is inside run(), from the port message handler: the flag is a plain
  // bool. Another thread has to use stopFlag or stopFd. A call made between runs has no effect,
  // since run() clears the flag first.
  void stop() override { stopped_ = true; }
  const Response& response() const override { return response_; }
  StreamError error() const override { return error_; }
  int responsesInLastRun() const override { return responses_; }

 private:
  bool configure();
  bool setProxy();
  End finish(CURLcode code);
  long offeredProxySchemes() const;
  bool stopRequested(const AttemptControls& controls) const;

  // Static because libcurl takes plain function pointers; `self` carries the object back.
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  void headerLine(const std::string& line);

  Request request_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  HeaderList headers_;
  std::string caFile_, caFolder_, proxy_, noProxy_, proxyUser_, proxyPassword_;
  Response response_;
  StreamError error_;
  // Counts status lines, so interim responses and a proxy's CONNECT answers are included.
  int responses_ = 0;
  bool stopped_ = false;
};

// Sets what stays the same for every run; the proxy and the connect limit are set in run(). The
// chain stops at the first option libcurl refuses, and open() then returns null.
bool CurlTransaction::configure() {
  auto ok = [](CURLcode c) { return c == CURLE_OK; };
  // CURLOPT_CUSTOMREQUEST changes only the word sent, not how libcurl handles the exchange.
  // Without CURLOPT_NOBODY as well, a HEAD request would wait for the announced body.
  bool head = request_.method == "HEAD";
  bool set =
      ok(curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str())) &&
      ok(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https")) &&
      ok(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) &&
      ok(curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))) &&
      ok(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED))) &&
      // HSTS and alt-svc stay off: no file of theirs is named, none is read.
      ok(curl_easy_setopt(easy_, CURLOPT_HSTS_CTRL, 0L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str())) &&
      ok(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_.get())) &&
      ok(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_CAINFO, caFile_.c_str())) &&
      ok(curl_easy_setopt(easy_, CURLOPT_CAPATH, caFolder_.c_str())) &&
      ok(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransaction::onHeader)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransaction::onBody)) &&
      ok(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));
  if (!set) return false;
  // A HEAD response announces a body it never sends.
  if (head && !ok(curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L))) return false;
  // libcurl keeps this pointer and copies nothing, so the buffer is read again at each run. The
  // explicit size allows zero bytes in the body, which would otherwise end at the first one.
  // CURLOPT_POSTFIELDS also selects POST handling, but the method word set above is still the one
  // sent.
  if (request_.body != nullptr && request_.bodySize > 0) {
    set = ok(curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request_.bodySize))) &&
          ok(curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body));
  }
  return set;
}

// With no settings both options become empty strings, not null: an empty proxy string turns
// proxies off, while null would let libcurl consult the environment.
bool CurlTransaction::setProxy() {
  std::optional<ProxySettings> settings = systemProxySettings();
  proxy_ = settings ? proxyForUrl(*settings, request_.url) : std::string();
  noProxy_ = settings ? settings->noProxy : std::string();
  return curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_NOPROXY, noProxy_.c_str()) == CURLE_OK;
}

bool CurlTransaction::stopRequested(const AttemptControls& controls) const {
  if (stopped_) return true;
  if (controls.stopFlag != nullptr && controls.stopFlag->load()) return true;
  if (controls.stopFd < 0) return false;
  // The zero time-out makes this a look, not a wait. Nothing is read from the descriptor, so it
  // stays readable and later calls get the same answer.
  pollfd probe{controls.stopFd, POLLIN, 0};
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) != 0;
}

End CurlTransaction::run(int timeoutSeconds, const AttemptControls& controls) {
  using Clock = std::chrono::steady_clock;
  // Cleared ahead of the early return below, so an attempt that never starts does not show the
  // previous attempt's response or error.
  stopped_ = false;
  responses_ = 0;
  response_ = Response{};
  error_ = StreamError{};
  if (timeoutSeconds <= 0 || stopRequested(controls)) return End::NotFinished;
  // A steady clock keeps the deadline unaffected when the system time is changed.
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  // The connect limit is set to the whole attempt, because libcurl's default of 300 seconds could
  // cut a longer one short. The deadline for everything is kept by the loop. If any of these steps
  // fails, the handle was not added and needs no removal.
  if (!setProxy() ||
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutSeconds) * 1000L) !=
          CURLE_OK ||
      curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    error_ = StreamError{ErrorDomain::Other, 0};
    return End::Error;
  }
  // Stays empty while the transfer has not ended by itself. If it is still empty after the loop,
  // the deadline or a stop request ended the attempt.
  std::optional<CURLcode> done;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      done = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) done = message->data.result;
    }
    // The result is tested first, so a transfer that has just ended is reported even if a stop was
    // requested during this turn.
    if (done || stopRequested(controls)) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    curl_waitfd extra[2];
    unsigned count = 0;
    int portFd = controls.cancelPort != nullptr ? controls.cancelPort->pollFd() : -1;
    // The port has to be added first, because the check after the wait looks at extra[0]. The stop
    // descriptor needs no such check: it only wakes the wait, and stopRequested() probes it on the
    // next turn.
    if (portFd >= 0) extra[count++] = curl_waitfd{portFd, CURL_WAIT_POLLIN, 0};
    if (controls.stopFd >= 0) extra[count++] = curl_waitfd{controls.stopFd, CURL_WAIT_POLLIN, 0};
    // With 2500 ms left the wait is 1000 ms, with 300 ms left it is 300. The cap also bounds how
    // long a raised stopFlag goes unnoticed, since setting it wakes no descriptor.
    int wait = static_cast<int>(std::min<long long>(left, kLongestPollMilliseconds));
    // Unlike curl_multi_wait, curl_multi_poll sleeps even when there is no descriptor to watch,
    // which keeps this loop from spinning.
    if (curl_multi_poll(multi_, extra, count, wait, nullptr) != CURLM_OK) {
      done = CURLE_FAILED_INIT;
      break;
    }
    if (portFd >= 0 && (extra[0].revents & CURL_WAIT_POLLIN) != 0) {
      controls.cancelPort->dispatchPending(controls.onPortMessage);
      // A cancel message ends the attempt at once: whatever the transfer
      // received meanwhile is not looked at.
      if (stopRequested(controls)) break;
    }
  }
  End end = done ? finish(*done) : End::NotFinished;
  // Needed on every way out of the loop, or the next run() could not add the handle again. A
  // transfer still in progress is cut off here. Idle connections stay with the multi handle, ready
  // for the next attempt.
  curl_multi_remove_handle(multi_, easy_);
  return end;
}

End CurlTransaction::finish(CURLcode code) {
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = status;
    response_.headerComplete = true;
    if (status == 407) response_.proxySchemesOffered = offeredProxySchemes();
    return End::Completed;
  }
  long connectStatus = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (connectStatus == 407) {
    // The proxy refused the tunnel of an https URL: its answer is the response.
    response_.status = 407;
    response_.headerComplete = true;
    response_.proxySchemesOffered = offeredProxySchemes();
    return End::Completed;
  }
  long osErrno = 0;
  long verifyResult = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  CurlFailure failure = classifyCurlFailure(code, osErrno, verifyResult);
  error_ = failure.error;
  return failure.end;
}

long CurlTransaction::offeredProxySchemes() const {
  // libcurl reads every Proxy-Authenticate field of the transfer's 407s.
  long offered = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_PROXYAUTH_AVAIL, &offered) != CURLE_OK) return 0;
  return offered;
}

// libcurl delivers one whole header line per call, without a terminating NUL, hence the explicit
// length. Returning any other count would abort the transfer.
size_t CurlTransaction::onHeader(char* data, size_t size, size_t count, void* self) {
  size_t bytes = size * count;
  static_cast<CurlTransaction*>(self)->headerLine(std::string(data, bytes));
  return bytes;
}

void CurlTransaction::headerLine(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, a CONNECT's, a challenge's) starts
    // over: only the last response's fields and body are kept.
    response_.fields.clear();
    response_.body.clear();
    response_.headerComplete = false;
    ++responses_;
    return;
  }
  if (line.empty()) {
    response_.headerComplete = true;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
  std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  response_.fields.emplace_back(line.substr(0, colon), value);
}

// Reports all bytes as taken even when some are dropped, because a smaller count would make
// libcurl fail the transfer. With 1048000 bytes kept and 1000 arriving, 576 are appended and the
// rest is discarded.
size_t CurlTransaction::onBody(char* data, size_t size, size_t count, void* self) {
  size_t bytes = size * count;
  std::string& body = static_cast<CurlTransaction*>(self)->response_.body;
  if (body.size() < kMaxKeptBodyBytes) body.append(data, std::min(bytes, kMaxKeptBodyBytes - body.size()));
  return bytes;
}

class CurlTransport final : public Transport {
 public:
  // A failed global initialisation is not tried again: open() then returns null for the life of
  // the process.
  CurlTransport() { ready_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  std::unique_ptr<Transaction> open(Request request) override {
    if (!ready_) return nullptr;
    auto transaction = std::make_unique<CurlTransaction>(std::move(request));
    if (!transaction->init()) return nullptr;
    return transaction;
  }

 private:
  bool ready_ = false;
};

}  // namespace

std::optional<ProxyChallenge> proxyChallengeFrom(const Response& response) {
  for (const SchemeBit& entry : kSchemesStrongestFirst) {
    if ((response.proxySchemesOffered & entry.bit) != 0) return ProxyChallenge{entry.scheme};
  }
  return std::nullopt;
}

std::shared_ptr<Transport> curlTransport() {
  // Built once, on first use (curl_global_init is not thread-safe, so it
  // runs inside this one initialisation); never destroyed, so a worker that
  // outlives static destruction still finds it.
  static NeverDestroyed<std::shared_ptr<Transport>> transport(std::make_shared<CurlTransport>());
  return *transport;
}

}  // namespace platform::http
