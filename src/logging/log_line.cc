#include "logging/log_line.h"

#include <cstring>

#include "logging/log_level.h"

namespace tavi {

namespace {

constexpr char kRedactedMessage[] = "Found access/device token. Log skipped.";

void AppendOrEmpty(std::string& line, const char* text) {
  if (text != nullptr) line += text;
}

// A line feed or carriage return inside the text would end the line there
// and let the rest pass for a line of its own (any level, any time): each
// is written as a blank.
void AppendOnOneLine(std::string& line, const char* text) {
  const std::size_t start = line.size();
  line += text;
  for (std::size_t i = start; i < line.size(); ++i) {
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  }
}

// Decimal digits of a number, at least `width` of them.
void AppendDecimal(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int count = 0;
  bool negative = value < 0;
  std::uint64_t rest =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count < width) digits[count++] = '0';
  if (negative) out += '-';
  while (count > 0) out += digits[--count];
}

}  // namespace

bool CarriesBearerToken(const char* message) {
  // Two dot-separated parts that each begin with a base64 JSON object's
  // first bytes.
  const char* first = std::strstr(message, "eyJ");
  return first != nullptr && std::strstr(first, ".eyJ") != nullptr;
}

const char* LogLevelName(std::int32_t level) {
  switch (level) {
    case TRACE:
      return "TRACE";
    case DEBUG:
      return "DEBUG";
    case INFO:
      return "INFO";
    case WARN:
      return "WARN";
    case ERROR:
      return "ERROR";
    case FATAL:
      return "FATAL";
    case NONE:
      return "NONE";
    default:
      return "ALL";
  }
}

void FormatLogLine(const LogLineParts& parts, std::string_view separator, std::string& line) {
  line.clear();
  line += parts.stamp;
  line += ':';
  AppendDecimal(line, parts.milliseconds, 3);  // "%.3d"
  const char* message = parts.message != nullptr ? parts.message : "";
  const char* label = LogLevelName(parts.level);
  if (CarriesBearerToken(message)) {
    message = kRedactedMessage;
    label = LogLevelName(WARN);
  }
  line += separator;
  line += '[';
  line += label;
  line += ']';
  line += separator;
  for (const char* field : {parts.context1, parts.context2, parts.context3}) {
    AppendOrEmpty(line, field);
    line += separator;
  }
  if (parts.component != nullptr) AppendOnOneLine(line, parts.component);
  line += separator;
  for (const char* field : {parts.tag, parts.secondTag}) {
    AppendOrEmpty(line, field);
    line += separator;
  }
  if (parts.threadId) AppendDecimal(line, *parts.threadId, 1);
  line += separator;
  AppendOnOneLine(line, message);
}

}  // namespace tavi
