// The line format of the file target, as a pure function of its parts (an
// external format: other programs read these files). Any thread.
//
//   <stamp>:<ms> | [LEVEL] | c1 | c2 | c3 | component | tag | tag2 | thread | message
//
// with the target's separator (" | ") between the fields. A message that
// carries a bearer token is replaced by a fixed notice at WARN. Each line
// feed or carriage return inside the message or the component is written as
// a blank, so no text can forge a line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavi {

struct LogLineParts {
  std::string_view stamp;          // "%x %X" local time of the line
  std::int64_t milliseconds = 0;   // 0..999, written with three digits
  std::int32_t level = 0;          // a LogLevel; another number is "ALL"
  const char* context1 = nullptr;  // null: an empty field
  const char* context2 = nullptr;
  const char* context3 = nullptr;
  const char* component = nullptr;
  const char* tag = nullptr;
  const char* secondTag = nullptr;
  std::optional<std::int32_t> threadId;  // none: an empty field
  const char* message = nullptr;         // null: empty
};

// The whole line without its line feed into `line` (replaced; its capacity
// is reused, so a kept buffer costs no allocation per line).
void FormatLogLine(const LogLineParts& parts, std::string_view separator, std::string& line);

// "TRACE" ... "NONE", "ALL" for any other number. Static text.
const char* LogLevelName(std::int32_t level);

// A bearer token: "eyJ", and further on ".eyJ".
bool CarriesBearerToken(const char* message);

}  // namespace tavi
