// The writing interface of a log channel. No data, no virtual destructor:
// loggers are owned and destroyed through their concrete type.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace tavi {

// Declares the calls through which code writes formatted log lines without knowing the logger
// behind them. The three lower levels take only a format, the three higher ones also a tag, and
// the general calls take the level as a number with two tags. Nothing is formatted or filtered
// here.
class AbstractLogger {
 public:
  // The attribute counts the implicit this as 1, so the format is 2 and the first variadic
  // argument 3.
  [[gnu::format(printf, 2, 3)]] virtual void trace(const char* format, ...) = 0;
  [[gnu::format(printf, 2, 3)]] virtual void debug(const char* format, ...) = 0;
  [[gnu::format(printf, 2, 3)]] virtual void info(const char* format, ...) = 0;
  [[gnu::format(printf, 3, 4)]] virtual void warn(const char* tag, const char* format, ...) = 0;
  [[gnu::format(printf, 3, 4)]] virtual void error(const char* tag, const char* format, ...) = 0;
  [[gnu::format(printf, 3, 4)]] virtual void fatal(const char* tag, const char* format, ...) = 0;
  [[gnu::format(printf, 5, 6)]] virtual void log(std::int32_t level, const char* tag,
                                                 const char* secondTag, const char* format,
                                                 ...) = 0;
  // The final 0 marks a va_list, whose arguments the compiler cannot check against the format.
  [[gnu::format(printf, 5, 0)]] virtual void logV(std::int32_t level, const char* tag,
                                                  const char* secondTag, const char* format,
                                                  va_list arguments) = 0;

 protected:
  AbstractLogger() = default;
  ~AbstractLogger() = default;
  AbstractLogger(const AbstractLogger&) = default;
  AbstractLogger& operator=(const AbstractLogger&) = default;
};

}  // namespace tavi
