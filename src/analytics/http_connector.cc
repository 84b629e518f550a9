#include "analytics/http_connector.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <utility>

#include "foundation/threads.h"
#include "platform/clock.h"
#include "platform/message_port.h"
#include "platform/never_destroyed.h"

namespace velmo::qel::analytics {

using platform::http::End;
using platform::http::Response;
using platform::http::Transaction;

namespace {

constexpr std::int64_t kFailedStartPauseMilliseconds = 50;
// How long a worker waits for the next request before it ends. A run's
// batches follow one another within milliseconds, so they share a worker;
// between runs no thread is left waiting.
constexpr int kWorkerLingerMilliseconds = 1000;

bool isPlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

struct CancelHook {
  Mutex mutex;  // level 61 (a leaf)
  std::function<void()> hook TAVI_GUARDED_BY(mutex);
};

CancelHook& TheCancelHook() {
  static NeverDestroyed<CancelHook> hook;
  return *hook;
}

// Set only while a test holds a hook: cancel() takes no lock otherwise.
std::atomic<bool> gCancelHookSet{false};

void RunCancelHook() {
  if (!gCancelHookSet.load(std::memory_order_acquire)) return;
  std::function<void()> hook;
  {
    MutexLock hold(TheCancelHook().mutex);
    hook = TheCancelHook().hook;
  }
  if (hook) hook();
}

void SetCancelHook(std::function<void()> hook) {
  MutexLock hold(TheCancelHook().mutex);
  gCancelHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  TheCancelHook().hook = std::move(hook);
}

}  // namespace

std::string CancelPortName() { return "Cancel Port" + std::to_string(::getpid()); }

HTTPConnector::HTTPConnector(const std::string& userAgent)
    : HTTPConnector(userAgent, platform::http::curlTransport()) {}

HTTPConnector::HTTPConnector(const std::string& userAgent,
                             std::shared_ptr<platform::http::Transport> transport)
    : userAgent_(userAgent), transport_(std::move(transport)) {}

HTTPConnector::~HTTPConnector() {
  waitIdle();
  // A worker waiting for the next request ends now; the connector goes
  // only once it has let go (its last touch is giving back the mutex).
  MutexLock hold(stateMutex_);
  closing_ = true;
  work_.notify_all();
  while (workerAlive_ && workerProcess_ == ::getpid()) idle_.wait(stateMutex_);
}

// An empty user is refused and leaves the stored pair as it was. The worker reads both texts
// without a lock, so set them while no request runs.
bool HTTPConnector::setProxyCredentials(const std::string& user, const std::string& password) {
  if (user.empty()) return false;
  proxyUser_ = user;
  proxyPassword_ = password;
  return true;
}

int HTTPConnector::sendAsync(const std::string& urlBase, const std::string& path,
                             const std::string& method, const HTTPHeaderMap& headers,
                             const std::string& body, std::uint32_t reserved, void* userData,
                             std::int32_t timeoutSeconds, HTTPCompletionCallback completion) {
  if (busy_.load(std::memory_order_acquire)) return ToCode(SendAsyncResult::kBusy);
  if (urlBase.empty() || path.empty() || completion == nullptr || method.empty()) {
    return ToCode(SendAsyncResult::kMissingArgument);
  }
  {
    // The one step that takes the connector: of two racing callers, one
    // wins. A cancel aimed at an earlier request can no longer pass its
    // test of the number once it has changed here.
    MutexLock hold(stateMutex_);
    if (busy_.load(std::memory_order_relaxed)) return ToCode(SendAsyncResult::kBusy);
    busy_.store(true, std::memory_order_release);
    ++requestNumber_;
    cancelled_.store(false);
    wakeup_.clear();
  }
  bool copied = true;
  try {
    urlBase_ = urlBase;
    path_ = path;
    method_ = method;
    headers_ = headers;
    body_ = body;
  } catch (...) {
    copied = false;
  }
  reserved_ = reserved;
  userData_ = userData;
  timeoutSeconds_ = timeoutSeconds;
  completion_ = completion;
  if (copied && handToWorker()) return ToCode(SendAsyncResult::kStarted);
  platform::sleepForMilliseconds(kFailedStartPauseMilliseconds);
  markIdle();
  return ToCode(SendAsyncResult::kThreadNotStarted);
}

bool HTTPConnector::handToWorker() {
  MutexLock hold(stateMutex_);
  requestPending_ = true;
  if (workerAlive_ && workerProcess_ == ::getpid()) {
    work_.notify_one();
    return true;
  }
  // Started under the mutex: the new worker takes the request only once
  // this thread has recorded it.
  ThreadRecord* record = new (std::nothrow) ThreadRecord;
  if (record != nullptr) {
    record->function = &HTTPConnector::threadEntry;
    record->argument = this;
    if (CreateDetachedThread(record, &workerHandle_)) {
      workerAlive_ = true;
      workerProcess_ = ::getpid();
      return true;
    }
    delete record;
  }
  requestPending_ = false;
  return false;
}

void HTTPConnector::markIdle() {
  MutexLock hold(stateMutex_);
  worker_ = nullptr;
  busy_.store(false, std::memory_order_release);
  // Under the mutex, so that the condition outlives the notification; the
  // destructor also waits for the worker itself to let go.
  idle_.notify_all();
}

void HTTPConnector::waitIdle() {
  MutexLock hold(stateMutex_);
  while (busy_.load(std::memory_order_relaxed)) idle_.wait(stateMutex_);
  worker_ = nullptr;
}

std::optional<std::uint64_t> HTTPConnector::requestInProgress() {
  MutexLock hold(stateMutex_);
  if (!busy_.load(std::memory_order_relaxed)) return std::nullopt;
  return requestNumber_;
}

void HTTPConnector::cancelRequest(std::uint64_t number) {
  MutexLock hold(stateMutex_);
  if (!busy_.load(std::memory_order_relaxed) || requestNumber_ != number) return;
  // Kept until the next sendAsync: a cancel between two attempts, or before
  // the first, ends the request at its next attempt.
  cancelled_.store(true);
  wakeup_.raise();
}

int HTTPConnector::cancel() {
  const std::optional<std::uint64_t> number = requestInProgress();
  if (!number) return 0;
  RunCancelHook();
  // The cancel carries the number it read: should that request have ended
  // meanwhile, the one started after it keeps running.
  cancelRequest(*number);
  return 1;
}

void* HTTPConnector::threadEntry(void* connector) {
  if (connector != nullptr) static_cast<HTTPConnector*>(connector)->run();
  return nullptr;
}

void HTTPConnector::run() {
  while (takeRequest()) {
    serveRequest();
    markIdle();
  }
  // The worker has let go of the connector: it touches nothing of it now.
}

bool HTTPConnector::takeRequest() {
  MutexLock hold(stateMutex_);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerLingerMilliseconds);
  while (!requestPending_ && !closing_) {
    if (work_.wait_until(stateMutex_, until) == std::cv_status::timeout) break;
  }
  if (!requestPending_) {
    // Lingered long enough, or the connector is going: the worker ends, and
    // the next request starts a new one.
    workerAlive_ = false;
    workerHandle_ = nullptr;
    idle_.notify_all();
    return false;
  }
  requestPending_ = false;
  worker_ = workerHandle_;
  return true;
}

void HTTPConnector::serveRequest() {
  if (completion_ == nullptr) return;
  int result = ToCode(HTTPConnectorResult::kOtherError);
  HTTPHeaderMap responseHeaders;
  std::string responseBody;
  try {
    result = sendWithProxyAuth(&responseHeaders, &responseBody);
  } catch (...) {
    // Out of memory on the way: the request still ends in one callback.
    result = ToCode(HTTPConnectorResult::kOtherError);
  }
  try {
    completion_(result, responseHeaders, responseBody, userData_);
  } catch (...) {
  }
}

int HTTPConnector::sendWithProxyAuth(HTTPHeaderMap* responseHeaders, std::string* responseBody) {
  const int proxyAuthPending = ToCode(HTTPConnectorResult::kProxyAuthWithoutUser);
  Attempts attempts;
  int result = performRequest(&attempts, responseHeaders, responseBody);
  if (result != proxyAuthPending) return result;
  // copyResponseBody leaves the text alone when a response has no body, so the text of the proxy's
  // refusal has to be cleared before the next attempt.
  responseBody->clear();
  std::optional<platform::http::Scheme> scheme = applyProxyCredentials(&attempts);
  if (!scheme) return ToCode(HTTPConnectorResult::kCancelled);
  result = performRequest(&attempts, responseHeaders, responseBody);
  // NTLM's third leg: the transport answers the proxy's challenge inside the
  // attempt when the proxy sent one; otherwise the request goes once more,
  // without applying the credentials again.
  if (*scheme == platform::http::Scheme::NTLM && result == proxyAuthPending &&
      attempts.message->responsesInLastRun() < 2) {
    responseBody->clear();
    result = performRequest(&attempts, responseHeaders, responseBody);
  }
  // Without a user the pending code is also the final one. With a user, the proxy has been offered
  // the credentials and still asks, which becomes kProxyAuthRefused.
  if (result == proxyAuthPending) {
    result = proxyUser_.empty() ? ToCode(HTTPConnectorResult::kProxyAuthWithoutUser)
                                : ToCode(HTTPConnectorResult::kProxyAuthRefused);
  }
  return result;
}

bool HTTPConnector::requestIsSendable() const {
  if (!IsSendableText(urlBase_ + path_) || !IsSendableText(method_)) return false;
  for (const auto& [name, value] : headers_) {
    if (!IsSendableFieldName(name) || !IsSendableText(value)) return false;
  }
  return true;
}

// Opens the transaction on the first attempt and runs the same one again on later attempts, so
// that proxy credentials applied in between count.
int HTTPConnector::performRequest(Attempts* attempts, HTTPHeaderMap* responseHeaders,
                                  std::string* responseBody) {
  if (attempts->message == nullptr) {
    // A text that would change the request line or add a field: nothing is
    // sent at all.
    if (!requestIsSendable()) return ToCode(HTTPConnectorResult::kOtherError);
    platform::http::Request request;
    request.url = urlBase_ + path_;
    request.method = method_;
    request.fields = RequestFields(body_.size(), headers_);
    // Points into body_ without a copy. That holds because body_ stays unchanged while busy_ is
    // true, and the worker is done with the transaction before busy_ falls.
    request.body = body_.data();
    request.bodySize = body_.size();
    attempts->message = transport_ ? transport_->open(std::move(request)) : nullptr;
    if (attempts->message == nullptr) return ToCode(HTTPConnectorResult::kOtherError);
  }
  Transaction* message = attempts->message.get();
  std::unique_ptr<platform::LocalMessagePort> port =
      platform::LocalMessagePort::create(CancelPortName());
  platform::http::AttemptControls controls;
  controls.cancelPort = port.get();
  controls.onPortMessage = [this, &port, message](std::int32_t id) {
    onCancelMessage(port.get(), id, message);
  };
  controls.stopFd = wakeup_.pollFd();
  controls.stopFlag = &cancelled_;
  End end = message->run(timeoutSeconds_, controls);
  port.reset();
  switch (end) {
    case End::Completed: {
      const Response& response = message->response();
      attempts->lastResponse = response;
      attempts->haveResponse = true;
      copyResponseHeaders(response, responseHeaders);
      copyResponseBody(response, responseBody);
      return ResultForStatus(response.status);
    }
    case End::Error:
      return ResultForStreamError(message->error());
    case End::NotFinished:
      break;
  }
  // A stop and a timeout both end as NotFinished and only the flag tells them apart, which is why
  // onCancelMessage sets it before stopping the transaction.
  return cancelled_.load() ? ToCode(HTTPConnectorResult::kCancelled)
                           : ToCode(HTTPConnectorResult::kTimedOut);
}

void HTTPConnector::onCancelMessage(platform::LocalMessagePort* port, std::int32_t messageId,
                                    Transaction* transaction) {
  if (messageId != kCancelMessageId) return;
  cancelled_.store(true);
  if (port != nullptr) port->invalidate();
  transaction->stop();
}

// Needs a response from the earlier attempt, a challenge in it and a transaction that accepts the
// credentials. If one is missing, sendWithProxyAuth ends with kCancelled.
std::optional<platform::http::Scheme> HTTPConnector::applyProxyCredentials(Attempts* attempts) const {
  if (!attempts->haveResponse) return std::nullopt;
  std::optional<platform::http::ProxyChallenge> challenge =
      platform::http::proxyChallengeFrom(attempts->lastResponse);
  if (!challenge) return std::nullopt;
  if (!attempts->message->applyProxyCredentials(*challenge,
                                                splitProxyUser(proxyUser_, proxyPassword_))) {
    return std::nullopt;
  }
  return challenge->scheme;
}

platform::http::ProxyCredentials HTTPConnector::splitProxyUser(const std::string& user,
                                                               const std::string& password) {
  platform::http::ProxyCredentials credentials;
  std::size_t backslash = user.find('\\');
  if (backslash == std::string::npos) {
    credentials.user = user;
  } else {
    credentials.hasDomain = true;
    credentials.accountDomain = user.substr(0, backslash);
    credentials.user = user.substr(backslash + 1);
  }
  credentials.password = password;
  return credentials;
}

bool HTTPConnector::copyResponseHeaders(const Response& response, HTTPHeaderMap* headers) {
  if (!response.headerComplete || response.fields.empty()) return false;
  for (const auto& [name, value] : response.fields) {
    // A field with a byte outside 1 to 127 in its name or value is left out; the others are still
    // copied.
    if (isPlainAscii(name) && isPlainAscii(value)) (*headers)[name] = value;
  }
  return true;
}

// Cuts the body at its first zero byte: "ab", a zero byte and "cd" give "ab". Without a zero byte,
// find answers npos and the whole body is copied.
bool HTTPConnector::copyResponseBody(const Response& response, std::string* body) {
  if (response.body.empty()) return false;
  *body = response.body.substr(0, response.body.find('\0'));
  return true;
}

}  // namespace velmo::qel::analytics

namespace tavi_test {

void setConnectorCancelHook(std::function<void()> hook) {
  velmo::qel::analytics::SetCancelHook(std::move(hook));
}

}  // namespace tavi_test
