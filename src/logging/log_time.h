// Time, message formatting and system version for the log target. Any thread.
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavi {

// The current local time as "%m-%d-%Y %H-%M-%S". False (and `text`
// unchanged) when strftime produces nothing.
bool FormatRotationTimestamp(std::string& text);
// The current time of the library's clock (a test may set it).
void GetTimeOfDay(struct timeval* time);
// vsnprintf into `buffer` with `size - 1`, so at most size - 2 characters
// reach the buffer; returns what vsnprintf returns. A null buffer or a size
// below 2 gives 0 and leaves the buffer untouched.
[[gnu::format(printf, 3, 0)]] int FormatMessageV(char* buffer, std::size_t size, const char* format,
                                                 va_list arguments);
// The system's major, minor and patch numbers; false when they cannot be had.
bool GetSystemVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* patch);

}  // namespace tavi
