// Log levels of the logging framework. A larger number is more severe; a
// target writes a line whose level is at least the target's own level, so a
// target at 0 writes everything.
#pragma once

#include <cstdint>

namespace tavi {

enum LogLevel : std::int32_t {
  TRACE = 10,
  DEBUG = 20,
  INFO = 30,
  WARN = 40,
  ERROR = 50,
  FATAL = 60,
  NONE = 70,
};

}  // namespace tavi
