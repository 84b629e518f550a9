#include "analytics/send_throttle.h"

#include "tavi/analytics.h"

namespace velmo::qel::analytics {

bool SendThrottle::IsThrottled(std::uint32_t kind, std::time_t now) {
  if (kind == kUnthrottledEventKind) return false;
  auto [entry, inserted] = lastSend_.try_emplace(kind, now);
  if (inserted) return false;
  // In 64 bits, so no difference of two times can overflow the test.
  const std::int64_t elapsed =
      static_cast<std::int64_t>(now) - static_cast<std::int64_t>(entry->second);
  if (elapsed >= 0 && elapsed < kMinimumGapSeconds) return true;
  entry->second = now;
  return false;
}

}  // namespace velmo::qel::analytics
