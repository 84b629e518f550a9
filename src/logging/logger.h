// tavi::Logger: the writing handle of one log channel. Every call is handed,
// through the channel registry, to each target listed under the channel's
// name; the targets filter by their own level.
//
// Threads: the logging calls may run on any thread at once. The component is
// plain state without a lock: whoever shares a logger sets the component and
// logs the line under one lock of its own (level 40, taken before the
// registry's lock, 41; see logging/channel_writer.h).
// A null format logs nothing. Logging never reports a failure.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logging/abstract_logger.h"

namespace tavi {

class LogTargetRegistry;

class Logger final : public AbstractLogger {
 public:
  // A null channel is the empty channel name. Creates the registry when it
  // does not exist yet.
  explicit Logger(const char* channel = nullptr);
  ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[gnu::format(printf, 2, 3)]] void trace(const char* format, ...) override;
  [[gnu::format(printf, 2, 3)]] void debug(const char* format, ...) override;
  [[gnu::format(printf, 2, 3)]] void info(const char* format, ...) override;
  // A null tag is taken as empty.
  [[gnu::format(printf, 3, 4)]] void warn(const char* tag, const char* format, ...) override;
  [[gnu::format(printf, 3, 4)]] void error(const char* tag, const char* format, ...) override;
  [[gnu::format(printf, 3, 4)]] void fatal(const char* tag, const char* format, ...) override;
  [[gnu::format(printf, 5, 6)]] void log(std::int32_t level, const char* tag, const char* secondTag,
                                         const char* format, ...) override;
  [[gnu::format(printf, 5, 0)]] void logV(std::int32_t level, const char* tag,
                                          const char* secondTag, const char* format,
                                          va_list arguments) override;

  // Null: false and the component stays. Otherwise copies the text; true.
  bool setComponent(const char* component);

  const std::string& getComponent() const { return component; }
  const std::string& getChannel() const { return channel; }

 private:
  LogTargetRegistry* registry;
  std::string context1;
  std::string context2;
  std::string context3;
  std::string component;
  std::string channel;
};

}  // namespace tavi
