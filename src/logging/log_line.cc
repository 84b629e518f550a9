// The line format of the file target (an external format: other programs
// read these files).
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_time.h"
#include "platform/system_info.h"

namespace tavi {

namespace {

constexpr char kRedactedMessage[] = "Found access/device token. Log skipped.";

// A bearer token: "eyJ", and further on ".eyJ" (two dot-separated parts that
// each begin with a base64 JSON object's first bytes).
bool CarriesToken(const char* message) {
  const char* first = std::strstr(message, "eyJ");
  return first != nullptr && std::strstr(first, ".eyJ") != nullptr;
}

void AppendOrEmpty(std::string& line, const char* text) {
  if (text != nullptr) line += text;
}

// The kernel thread id costs a system call; each thread keeps its own, and a
// fork (whose child thread has a new id) makes every kept id stale.
std::atomic<unsigned> gForkGeneration{0};
void AfterFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct KeptThreadId {
  unsigned generation = 0;
  bool valid = false;
  std::int32_t id = 0;
};
thread_local KeptThreadId tKeptThreadId;

std::int32_t CurrentThreadId() {
  static const bool registered = pthread_atfork(nullptr, nullptr, AfterFork) == 0;
  unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
  KeptThreadId& kept = tKeptThreadId;
  if (!registered || !kept.valid || kept.generation != generation) {
    kept.id = platform::kernelThreadId();
    kept.generation = generation;
    kept.valid = true;
  }
  return kept.id;
}

// Decimal digits of a non-negative number, at least `width` of them.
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

const char* LogTargetDefault::levelName(std::int32_t level) {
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

void LogTargetDefault::formatTimestamp(std::uint64_t timeMilliseconds, std::string& out) {
  std::int64_t seconds;
  std::int64_t microseconds;
  if (timeMilliseconds != 0) {
    seconds = static_cast<std::int64_t>(timeMilliseconds / 1000);
    microseconds = static_cast<std::int64_t>(timeMilliseconds % 1000) * 1000;
  } else {
    struct timeval now {};
    GetTimeOfDay(&now);
    seconds = now.tv_sec;
    microseconds = now.tv_usec;
  }
  lastLineTime = seconds;
  if (seconds != stampSecond) {
    time_t whole = static_cast<time_t>(seconds);
    struct tm local {};
    char text[256];
    std::size_t length = 0;
    if (localtime_r(&whole, &local) != nullptr) {
      length = strftime(text, sizeof text, "%x %X", &local);
    }
    stampText.assign(text, length);
    stampSecond = seconds;
  }
  out += stampText;
  out += ':';
  AppendDecimal(out, microseconds / 1000, 3);  // "%.3d"
}

void LogTargetDefault::threadIdString(std::string& out) const {
  if (!showThreadId) return;
  AppendDecimal(out, CurrentThreadId(), 1);
}

void LogTargetDefault::formatLogLine(std::uint64_t timeMilliseconds, std::int32_t level,
                                     const char* context1, const char* context2,
                                     const char* context3, const char* component, const char* tag,
                                     const char* secondTag, const char* message,
                                     std::string& line) {
  line.clear();
  formatTimestamp(timeMilliseconds, line);
  if (message == nullptr) message = "";
  const char* label = levelName(level);
  if (CarriesToken(message)) {
    message = kRedactedMessage;
    label = levelName(WARN);
  }
  line += separator;
  line += '[';
  line += label;
  line += ']';
  line += separator;
  for (const char* field : {context1, context2, context3, component, tag, secondTag}) {
    AppendOrEmpty(line, field);
    line += separator;
  }
  threadIdString(line);
  line += separator;
  line += message;
}

}  // namespace tavi
