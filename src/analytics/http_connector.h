// HTTPConnector: the analytics client's HTTP transport. It sends one request
// at a time on a worker thread of its own (which waits a second for the
// next request before it ends, so a run's batches share it) and reports a
// single result code (http_connector_result.h) with the response's header
// fields and body to a completion callback. Around the platform transport it
// adds the per-attempt time-out, proxy authentication with one retry (NTLM's
// third leg included), cancellation, and the fixed request fields. It logs
// nothing.
//
// Threads: the owner calls sendAsync, setProxyCredentials and waitIdle; any
// thread may call cancel. The request and its completion callback run on the
// worker. The owner changes the request fields and credentials only while
// the connector is idle (sendAsync refuses while busy), so they take no lock.
//
// Cancel port: while an attempt runs, the abstract local socket
// "Cancel Port<pid>" (platform/message_port.h) accepts message id 1 from
// another process of the same user (or root) and ends that attempt with 5.
// Inside the process, cancel() reaches the connector it is called on,
// whether or not it holds the port at that moment.
//
// Each started request has a number of its own. A cancel ends only the
// request that was in progress when it was called: one that arrives as that
// request ends never reaches the request started after it.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/http_connector_result.h"
#include "analytics/http_request_fields.h"
#include "platform/http.h"
#include "platform/mutex.h"
#include "platform/wakeup_signal.h"

namespace platform {
class LocalMessagePort;
}

namespace velmo::qel::analytics {

// Called once at the end of every started request, on the worker thread,
// with the result code, the response's header fields and body (both valid
// only during the call) and the user data. Its result is not used.
using HTTPCompletionCallback = int (*)(int result, const HTTPHeaderMap& responseHeaders,
                                       const std::string& responseBody, void* userData);

class HTTPConnector {
 public:
  // An idle connector over the libcurl transport.
  explicit HTTPConnector(const std::string& userAgent);
  // The same over another transport (tests script one).
  HTTPConnector(const std::string& userAgent, std::shared_ptr<platform::http::Transport> transport);
  // Waits until idle first, then ends a worker waiting for the next request
  // and waits until it has let go; never call it from the completion
  // callback.
  ~HTTPConnector();
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;

  // False for an empty user, changing nothing; otherwise stores both texts.
  // "DOMAIN\user" names an account domain. Credentials cannot be cleared
  // once set. Only while idle.
  bool setProxyCredentials(const std::string& user, const std::string& password);

  // Starts a request for urlBase + path: 0 started, 6 a request is still in
  // progress, then 4 for an empty URL base, empty path, missing callback or
  // empty method (in that order, changing nothing), 1 when the worker could
  // not be started (after a 50 ms pause; no callback runs). `reserved` is
  // kept and never used. The time-out applies to each attempt.
  [[nodiscard]] int sendAsync(const std::string& urlBase, const std::string& path, const std::string& method,
                const HTTPHeaderMap& headers, const std::string& body, std::uint32_t reserved,
                void* userData, std::int32_t timeoutSeconds, HTTPCompletionCallback completion);

  // Returns once the completion callback of the request in progress has
  // returned (woken by the worker as it ends, no limit of its own), then
  // clears `worker`.
  void waitIdle();

  // 0 when idle; otherwise ends the request in progress with 5 (at once
  // when an attempt runs, else at its next attempt) and returns 1. Should
  // that request end first, the cancel ends nothing (still 1): a request
  // started afterwards is never touched.
  int cancel();

  bool isBusy() const { return busy_.load(std::memory_order_acquire); }
  const std::string& userAgent() const { return userAgent_; }

  // Internal steps, public so that their rules can be tested alone.
  static void* threadEntry(void* connector);
  // Every field whose name and value are plain ASCII goes into the map
  // (overwriting an entry of that name; the map is not emptied first). False
  // when the header is not complete or has no fields.
  static bool copyResponseHeaders(const platform::http::Response& response, HTTPHeaderMap* headers);
  // The body up to its first NUL; false when there is no body.
  static bool copyResponseBody(const platform::http::Response& response, std::string* body);
  // The credentials as the transport takes them: "CORP\alice" gives the
  // account domain "CORP" and the user "alice".
  static platform::http::ProxyCredentials splitProxyUser(const std::string& user,
                                                         const std::string& password);

 private:
  // The request message and the last response of one request's attempts.
  struct Attempts {
    std::unique_ptr<platform::http::Transaction> message;
    platform::http::Response lastResponse;
    bool haveResponse = false;
  };

  // The worker's life: takes and serves requests until it has waited a
  // while without one, or the connector is going.
  void run();
  bool takeRequest();
  void serveRequest();
  // Gives the request just taken to the waiting worker, or starts one;
  // false when no worker could be started.
  bool handToWorker();
  // The number of the request in progress; none while idle.
  std::optional<std::uint64_t> requestInProgress();
  // Ends request `number` if it is still the one in progress.
  void cancelRequest(std::uint64_t number);
  // Idle again: wakes every waitIdle.
  void markIdle();
  int sendWithProxyAuth(HTTPHeaderMap* responseHeaders, std::string* responseBody);
  int performRequest(Attempts* attempts, HTTPHeaderMap* responseHeaders, std::string* responseBody);
  bool requestIsSendable() const;
  void onCancelMessage(platform::LocalMessagePort* port, std::int32_t messageId,
                       platform::http::Transaction* transaction);
  std::optional<platform::http::Scheme> applyProxyCredentials(Attempts* attempts) const;

  // Level 60 (a leaf): taking and giving back the connector, its request
  // number, a cancel's test of that number, and handing requests to the
  // worker. `busy_` changes only under it (and is read without it); waitIdle
  // and the destructor wait on `idle_`, the waiting worker on `work_`.
  Mutex stateMutex_;
  std::condition_variable_any idle_;
  std::condition_variable_any work_;
  std::atomic<bool> busy_{false};
  std::uint64_t requestNumber_ TAVI_GUARDED_BY(stateMutex_) = 0;
  // A request handed over and not yet taken by the worker.
  bool requestPending_ TAVI_GUARDED_BY(stateMutex_) = false;
  // A worker thread lives (serving or waiting), started in workerProcess_:
  // a child of fork() has none and starts its own.
  bool workerAlive_ TAVI_GUARDED_BY(stateMutex_) = false;
  pid_t workerProcess_ TAVI_GUARDED_BY(stateMutex_) = 0;
  pthread_t* workerHandle_ TAVI_GUARDED_BY(stateMutex_) = nullptr;
  bool closing_ TAVI_GUARDED_BY(stateMutex_) = false;
  std::string userAgent_;
  std::string urlBase_;
  std::string path_;
  std::string method_;
  HTTPHeaderMap headers_;
  std::string body_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::int32_t timeoutSeconds_ = 0;
  std::uint32_t reserved_ = 0;
  void* userData_ = nullptr;
  // The worker of the request in progress; null while idle.
  pthread_t* worker_ TAVI_GUARDED_BY(stateMutex_) = nullptr;
  HTTPCompletionCallback completion_ = nullptr;

  std::shared_ptr<platform::http::Transport> transport_;
  // Set by cancel() (for the request in progress only) and by a cancel
  // message, cleared by sendAsync; raised with it, the wake-up ends a
  // running attempt at once.
  std::atomic<bool> cancelled_{false};
  platform::WakeupSignal wakeup_;
};

// "Cancel Port" followed by this process's id in decimal.
std::string CancelPortName();

constexpr std::int32_t kCancelMessageId = 1;

}  // namespace velmo::qel::analytics

namespace tavi_test {

// Runs inside every HTTPConnector::cancel() of the process, on the
// cancelling thread, once it has read which request is in progress and
// before it acts on it (a test places requests ending and starting there).
// Null removes it. Not for production use.
void setConnectorCancelHook(std::function<void()> hook);

}  // namespace tavi_test
