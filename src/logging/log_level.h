// Log levels of the logging framework, the one level vocabulary of the
// library. A larger number is more severe; a target writes a line whose level
// is at least the target's own level, so a target at 0 writes everything.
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

// A level a line can be written at: TRACE ... FATAL (NONE only sets a
// target's level).
constexpr bool IsLineLevel(std::int32_t level) {
  return level >= TRACE && level <= FATAL && level % 10 == 0;
}

}  // namespace tavi
