// A transport that answers each attempt from a script and records what the
// connector asked of it, so the connector's own rules can be tested without
// a network.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.h"

namespace analytics_test {

struct ScriptedAttempt {
  platform::http::End end = platform::http::End::Completed;
  platform::http::Response response;
  platform::http::StreamError error;
  int responses = 1;
  // Runs inside the attempt, before it ends (may block, may cancel).
  std::function<void()> during;
};

// A completed response with that status and fields; header complete.
ScriptedAttempt Answer(long status, std::vector<platform::http::Field> fields = {},
                       std::string body = "");
// A 407 whose challenge offers `offeredSchemes` (libcurl's CURLAUTH_ bits, as
// the transport reports them; 0 for none).
ScriptedAttempt ProxyChallenge407(long offeredSchemes, int responses = 1);

struct AppliedCredentials {
  platform::http::Scheme scheme;
  platform::http::ProxyCredentials credentials;
};

class ScriptedTransport : public platform::http::Transport {
 public:
  explicit ScriptedTransport(std::vector<ScriptedAttempt> attempts)
      : attempts_(std::move(attempts)) {}

  std::unique_ptr<platform::http::Transaction> open(platform::http::Request request) override;

  // What was asked; safe to read once the request has ended.
  std::vector<platform::http::Request> opened;
  std::vector<int> attemptTimeouts;
  std::vector<AppliedCredentials> applied;
  bool applySucceeds = true;
  // Runs when credentials are applied: between two attempts.
  std::function<void()> betweenAttempts;
  // Attempts that saw the stop flag or descriptor already raised.
  int attemptsStoppedAtStart = 0;

 private:
  friend class ScriptedTransaction;
  std::vector<ScriptedAttempt> attempts_;
  std::size_t next_ = 0;
};

}  // namespace analytics_test
