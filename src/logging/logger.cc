/*
 * Turns printf-style calls into a single registry dispatch. The level methods and log each start
 * an argument list and pass it to logV, which adds the channel, contexts and component held by the
 * logger. The targets have finished with the line when dispatch returns, so pointers into these
 * strings need to last only that long.
 */
#include "logging/logger.h"

#include "logging/log_level.h"
#include "logging/log_target_registry.h"

namespace tavi {

namespace {
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

// OrEmpty is needed because building a std::string from a null pointer is undefined.
Logger::Logger(const char* channelName)
    : registry(LogTargetRegistry::getInstance()), channel(OrEmpty(channelName)) {}

bool Logger::setComponent(const char* text) {
  if (text == nullptr) return false;
  component = text;
  return true;
}

// The level calls differ only in level and tags; each forwards its own list.
#define TAVI_FORWARD(levelValue, tagValue)             \
  do {                                                 \
    if (format == nullptr) return;                     \
    va_list arguments;                                 \
    va_start(arguments, format);                       \
    logV(levelValue, tagValue, "", format, arguments); \
    va_end(arguments);                                 \
  } while (0)

// The macro expands in each method because va_start must run in the function that has the
// ellipsis; it also relies on the parameter being named format.
void Logger::trace(const char* format, ...) { TAVI_FORWARD(TRACE, ""); }
void Logger::debug(const char* format, ...) { TAVI_FORWARD(DEBUG, ""); }
void Logger::info(const char* format, ...) { TAVI_FORWARD(INFO, ""); }
void Logger::warn(const char* tag, const char* format, ...) { TAVI_FORWARD(WARN, OrEmpty(tag)); }
void Logger::error(const char* tag, const char* format, ...) { TAVI_FORWARD(ERROR, OrEmpty(tag)); }
void Logger::fatal(const char* tag, const char* format, ...) { TAVI_FORWARD(FATAL, OrEmpty(tag)); }

#undef TAVI_FORWARD

void Logger::log(std::int32_t level, const char* tag, const char* secondTag, const char* format,
                 ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  logV(level, OrEmpty(tag), OrEmpty(secondTag), format, arguments);
  va_end(arguments);
}

void Logger::logV(std::int32_t level, const char* tag, const char* secondTag, const char* format,
                  va_list arguments) {
  if (format == nullptr) return;
  // The final 0 is the time: LogTargetDefault then stamps the line with the current clock.
  registry->dispatch(channel.c_str(), level, context1.c_str(), context2.c_str(), context3.c_str(),
                     component.c_str(), OrEmpty(tag), OrEmpty(secondTag), format, arguments, 0);
}

}  // namespace tavi
