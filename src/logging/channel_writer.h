// Writing one finished line through a channel logger that several writers
// share: the client log channels and the logging service's channel. Any
// thread; never throws.
//
//   char message[kChannelMessageSize];
//   FormatChannelMessage(message, format, arguments);
//   WriteChannelLine(logger, lock, "Component", tavi::WARN, message);
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/mutex.h"

namespace tavi {

class Logger;

// A message of a shared channel is cut at 2047 characters.
inline constexpr std::size_t kChannelMessageSize = 2048;

// `format` with `arguments` into `message`. vsnprintf terminates what it
// writes, so the buffer is not cleared first; only a failed formatting is
// redone into a cleared buffer, which keeps whatever part it wrote before
// failing. A null format gives "".
[[gnu::format(printf, 2, 0)]] void FormatChannelMessage(char (&message)[kChannelMessageSize],
                                                        const char* format, va_list arguments);

// Holding `lock` (the writers' lock of that logger), sets the logger's
// component (null: "") and writes `message` at `level` as the finished text:
// it goes on as the one argument of "%s", so a "%" in an address or a path
// is written as it stands. `level` is a line level (TRACE ... FATAL); any
// other number writes at INFO. A line that cannot be written is dropped.
// The writers' lock is level 40 of the lock table (CONTRIBUTING.md); the
// line then takes the registry's lock (41) and the file's lock (42).
void WriteChannelLine(Logger& logger, Mutex& lock, const char* component, std::int32_t level,
                      const char* message) noexcept TAVI_EXCLUDES(lock);

}  // namespace tavi
