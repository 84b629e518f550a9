// SendThrottle: the analytics service's rule that drops a repeat of an event
// kind within 2 seconds of the last accepted send of that kind.
//
// Pure: the caller passes the time (whole seconds since the epoch, read
// from the settable clock). Kinds are independent; kUnthrottledEventKind is
// never throttled and never recorded. Not thread-safe: the service calls it
// under its mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>

namespace velmo::qel::analytics {

class SendThrottle {
 public:
  // The gap, in whole seconds, below which a repeat is dropped.
  static constexpr std::int64_t kMinimumGapSeconds = 2;

  // True when a send of `kind` at `now` is dropped; the recorded time then
  // stays. Otherwise `now` is recorded for the kind and the send passes.
  // A recorded time later than `now` (the clock was set back) lets the send
  // pass, so a clock set back never throttles a kind for more than 2 s.
  bool IsThrottled(std::uint32_t kind, std::time_t now);

  // Forgets every recorded time.
  void Clear() noexcept { lastSend_.clear(); }

  // The recorded times, for tests.
  const std::map<std::uint32_t, std::time_t>& lastSend() const { return lastSend_; }

 private:
  std::map<std::uint32_t, std::time_t> lastSend_;
};

}  // namespace velmo::qel::analytics
