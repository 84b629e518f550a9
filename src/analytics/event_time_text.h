// The time text of events and queue rows: the current UTC time to the
// second, "YYYY-MM-DDTHH:MM:SS.000Z". Members of the PlatformInfo family
// (user_folders.h states its rules); any thread, no state, no logging.
#pragma once

#include <ctime>
#include <string>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

// The current UTC time (the library's settable clock) as the time text.
// False, `timestamp` unchanged, only when the clock's value cannot be broken
// down into a calendar time.
bool GetCurrentUTCTimestamp(std::string& timestamp);

// A broken-down UTC time as "%4d-%02d-%02dT%02d:%02d:%02d.000Z": the year is
// tm_year + 1900, blank-padded to four columns below 1000; the month is
// tm_mon + 1. The one member of the family without an answer.
void FormatISO8601Timestamp(const std::tm& time, std::string& timestamp);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
