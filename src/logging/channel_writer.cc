/*
 * Formats a message into a fixed buffer and writes it through a logger that several writers share.
 * Formatting takes no lock; only the writing does.
 */
#include "logging/channel_writer.h"

#include <cstdio>
#include <cstring>

#include "logging/log_level.h"
#include "logging/logger.h"

namespace tavi {

void FormatChannelMessage(char (&message)[kChannelMessageSize], const char* format,
                          va_list arguments) {
  message[0] = '\0';
  if (format == nullptr) return;
  va_list copy;
  // vsnprintf uses up the list it is given, so each attempt gets its own copy.
  va_copy(copy, arguments);
  const int formatted = std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  if (formatted < 0) {
    std::memset(message, 0, sizeof message);
    va_copy(copy, arguments);
    std::vsnprintf(message, sizeof message, format, copy);
    va_end(copy);
  }
}

void WriteChannelLine(Logger& logger, Mutex& lock, const char* component, std::int32_t level,
                      const char* message) noexcept {
  try {
    // One hold covers both calls, or another writer could change the component before the line is
    // written.
    MutexLock hold(lock);
    logger.setComponent(component != nullptr ? component : "");
    // Empty tags, as the logger's own level calls give them.
    logger.log(IsLineLevel(level) ? level : INFO, "", "", "%s", message);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace tavi
