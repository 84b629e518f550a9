#include "analytics/event_time_text.h"

#include <cstdio>

#include "platform/clock.h"

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

bool GetCurrentUTCTimestamp(std::string& timestamp) {
  std::time_t now = static_cast<std::time_t>(platform::currentTime().seconds);
  std::tm broken{};
  // gmtime_r: host threads ask at once, and gmtime's shared result would mix.
  if (::gmtime_r(&now, &broken) == nullptr) return false;
  FormatISO8601Timestamp(broken, timestamp);
  return true;
}

void FormatISO8601Timestamp(const std::tm& time, std::string& timestamp) {
  // A calendar time needs 24 characters; the buffer has room for any field
  // values, so no text is ever cut. The sums are taken in 64 bits so that no
  // field's value can overflow.
  char buffer[96];
  long long year = static_cast<long long>(time.tm_year) + 1900;
  long long month = static_cast<long long>(time.tm_mon) + 1;
  std::snprintf(buffer, sizeof buffer, "%4lld-%02lld-%02dT%02d:%02d:%02d.%03dZ", year, month,
                time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, 0);
  timestamp = buffer;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
