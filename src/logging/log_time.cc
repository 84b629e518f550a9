/*
 * Supplies the log target with clock time, bounded message formatting and the system version.
 * FormatRotationTimestamp takes its time through GetTimeOfDay, so both follow the same platform
 * clock.
 */
#include "logging/log_time.h"

#include <time.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/system_info.h"

namespace tavi {

bool FormatRotationTimestamp(std::string& text) {
  struct timeval now {};
  GetTimeOfDay(&now);
  time_t seconds = now.tv_sec;
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  char buffer[256];
  std::size_t length = strftime(buffer, sizeof buffer, "%m-%d-%Y %H-%M-%S", &local);
  // On 0 the buffer's contents are unspecified, so text is assigned only after this test.
  if (length == 0) return false;
  text.assign(buffer, length);
  return true;
}

void GetTimeOfDay(struct timeval* time) {
  if (time == nullptr) return;
  platform::TimeOfDay now = platform::currentTime();
  time->tv_sec = static_cast<time_t>(now.seconds);
  time->tv_usec = static_cast<suseconds_t>(now.microseconds);
}

int FormatMessageV(char* buffer, std::size_t size, const char* format, va_list arguments) {
  // Size 0 would wrap around in size - 1, and size 1 would leave vsnprintf no room even for the
  // terminator.
  if (buffer == nullptr || format == nullptr || size < 2) return 0;
  // One less than the buffer: the message keeps at most size - 2 characters,
  // which is the line length other readers of the file have always seen.
  return std::vsnprintf(buffer, size - 1, format, arguments);
}

// On failure the outputs stay unwritten; a null pointer skips just that number.
bool GetSystemVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) {
  std::optional<platform::OSVersion> version = platform::gestaltSystemVersion();
  if (!version) return false;
  if (major != nullptr) *major = version->major;
  if (minor != nullptr) *minor = version->minor;
  if (patch != nullptr) *patch = version->patch;
  return true;
}

}  // namespace tavi
