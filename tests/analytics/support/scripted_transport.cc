/*
 * Plays back prepared attempts in order: each run() takes the next one, and the getters then
 * describe it. The position in the script and the records of calls live in the transport, so
 * transactions opened from one transport share them and must not outlive it.
 */
#include "analytics/support/scripted_transport.h"

#include <poll.h>

namespace analytics_test {

using platform::http::End;

ScriptedAttempt Answer(long status, std::vector<platform::http::Field> fields, std::string body) {
  ScriptedAttempt attempt;
  attempt.response.status = status;
  attempt.response.headerComplete = true;
  attempt.response.fields = std::move(fields);
  attempt.response.body = std::move(body);
  return attempt;
}

ScriptedAttempt ProxyChallenge407(long offeredSchemes, int responses) {
  ScriptedAttempt attempt = Answer(407, {{"Content-Length", "0"}}, "denied");
  attempt.response.proxySchemesOffered = offeredSchemes;
  attempt.responses = responses;
  return attempt;
}

class ScriptedTransaction : public platform::http::Transaction {
 public:
  explicit ScriptedTransaction(ScriptedTransport* owner) : owner_(owner) {}

  // The call is recorded even when it is set to fail, and the hook runs before applySucceeds is
  // read, so it can still change the answer.
  bool applyProxyCredentials(const platform::http::ProxyChallenge& challenge,
                             const platform::http::ProxyCredentials& credentials) override {
    owner_->applied.push_back({challenge.scheme, credentials});
    if (owner_->betweenAttempts) owner_->betweenAttempts();
    return owner_->applySucceeds;
  }

  End run(int timeoutSeconds, const platform::http::AttemptControls& controls) override {
    owner_->attemptTimeouts.push_back(timeoutSeconds);
    // A stop raised beforehand uses up no scripted attempt, and the getters keep describing the
    // previous one.
    if (stopRaised(controls)) {
      ++owner_->attemptsStoppedAtStart;
      return End::NotFinished;
    }
    // With two attempts scripted, a third run finds next_ at 2 and ends unfinished.
    if (owner_->next_ >= owner_->attempts_.size()) return End::NotFinished;
    current_ = owner_->attempts_[owner_->next_++];
    if (current_.during) current_.during();
    // The hook may have cancelled, which overrides the scripted end.
    if (stopRaised(controls)) return End::NotFinished;
    return current_.end;
  }
  void stop() override {}
  const platform::http::Response& response() const override { return current_.response; }
  platform::http::StreamError error() const override { return current_.error; }
  int responsesInLastRun() const override { return current_.responses; }

 private:
  static bool stopRaised(const platform::http::AttemptControls& controls) {
    if (controls.stopFlag != nullptr && controls.stopFlag->load()) return true;
    if (controls.stopFd < 0) return false;
    pollfd probe{controls.stopFd, POLLIN, 0};
    // Zero timeout: poll only looks, and reads nothing, so the descriptor stays raised for later
    // checks.
    return ::poll(&probe, 1, 0) > 0;
  }

  ScriptedTransport* owner_;
  ScriptedAttempt current_;
};

std::unique_ptr<platform::http::Transaction> ScriptedTransport::open(platform::http::Request request) {
  opened.push_back(std::move(request));
  return std::make_unique<ScriptedTransaction>(this);
}

}  // namespace analytics_test
