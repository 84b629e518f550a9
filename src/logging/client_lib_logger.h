// ClientLibLogger: the log object of a client library inside this library.
// One channel of the logging framework with one file target, six level
// switches, and printf-style calls that carry a component tag.
//
// Two instances exist, both writing "tavilib.log" in the console user's
// Library/Logs: dispatchLog() ("TAVILIB_DISPATCH_CLIENT", level 0: every line
// is written) and analyticsLog() ("TAVILIB_ANALYTICS_CLIENT", INFO).
//
// Threads: every call may be made from any thread. A line holds its channel
// logger's lock from setting the component until the line is written (lock
// order, CONTRIBUTING.md: that lock, level 40, then the registry's, 41, then
// the log file's, 42). Building a channel takes the channel map's lock (51)
// and looks the logs folder up under the effective-user mutex (50). Logging
// never fails its caller and never throws.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/mutex.h"

namespace tavi {
class Logger;
class LogTargetDefault;
}  // namespace tavi

// The component tags of the two users of the channels.
inline constexpr char kDispatchComponent[] = "DispatchClientLib";
inline constexpr char kAnalyticsComponent[] = "AnalyticsClientLib";

class ClientLibLogger {
 public:
  // A channel object that writes nothing; see InertClientLibLogger().
  struct InertTag {};

  // Builds the target on `channel`, configures it with `fileName` (a bare
  // name; null keeps the target's default) in the user's logs folder, sets
  // `level` (the marker files of that folder may lower it), registers it and
  // takes the channel's logger. May throw std::bad_alloc; nothing is left
  // registered then.
  ClientLibLogger(const char* channel, const char* fileName, std::int32_t level);
  explicit ClientLibLogger(InertTag) noexcept {}
  // Unregisters and deletes the target. The channel logger stays.
  ~ClientLibLogger();
  // The same, leaving the object usable: its lines go on through the
  // channel to whatever targets are listed under it (the test hook that
  // rebuilds the channels retires an instance this way).
  void detachTarget() noexcept;
  ClientLibLogger(const ClientLibLogger&) = delete;
  ClientLibLogger& operator=(const ClientLibLogger&) = delete;

  // Formats the message (cut at 2047 characters) and writes it, unchanged,
  // at `level` (a tavi::LogLevel line level; any other number writes at
  // INFO) with `component` (null: ""), through logging/channel_writer.h.
  [[gnu::format(printf, 4, 0)]] void log(std::int32_t level, const char* component,
                                         const char* format, va_list arguments) noexcept;

  [[gnu::format(printf, 3, 4)]] void trace(const char* component, const char* format, ...) noexcept;
  [[gnu::format(printf, 3, 4)]] void debug(const char* component, const char* format, ...) noexcept;
  [[gnu::format(printf, 3, 4)]] void info(const char* component, const char* format, ...) noexcept;
  [[gnu::format(printf, 3, 4)]] void warn(const char* component, const char* format, ...) noexcept;
  [[gnu::format(printf, 3, 4)]] void error(const char* component, const char* format, ...) noexcept;
  [[gnu::format(printf, 3, 4)]] void fatal(const char* component, const char* format, ...) noexcept;

  // The target, or null for an inert object. For tests.
  tavi::LogTargetDefault* getTarget() const { return target; }

 private:
  tavi::LogTargetDefault* target = nullptr;  // owned, registered while alive
  tavi::Logger* logger = nullptr;            // the channel's, not owned
  Mutex* loggerLock = nullptr;               // the channel logger's lock, not owned
  bool traceEnabled = true;
  bool debugEnabled = true;
  bool infoEnabled = true;
  bool warnEnabled = true;
  bool errorEnabled = true;
  bool fatalEnabled = true;
};

// The dispatch channel. Runs the "/tmp" check on every call; builds the
// instance on the first call (thread-safe; tavi_test::resetClientLogChannels,
// logging/log_testing.h, has the next call build it again). Never null.
ClientLibLogger* dispatchLog() noexcept;
// The analytics channel. Runs the "/tmp" check only on the call that builds
// the instance. Never null.
ClientLibLogger* analyticsLog() noexcept;
// A process-wide channel object that writes nothing, handed out when a
// channel cannot be built for lack of memory.
ClientLibLogger* InertClientLibLogger() noexcept;

// True when `path` does not exist or its first line (at most 127 characters)
// holds "__TAVILIB_LOG_FILE__"; false for a null path, for anything that is
// not a regular file (a FIFO, a link: opened with O_NOFOLLOW|O_NONBLOCK, so
// neither can hang or redirect the check) and for a file that cannot be read.
bool HasLogFileMarker(const char* path) noexcept;

// Deletes "/tmp/<fileName>" (under the sandbox root in tests) unless
// HasLogFileMarker keeps it. A file that cannot be deleted stays.
void RemoveUnmarkedTmpLogFile(const char* fileName) noexcept;

// The console user's Library folder + "/Logs/" into `folder`, looked up
// under the console user's effective id (holding the library's effective-user
// mutex across the switch). "Library" is made (mode 0755) when missing,
// through the one walk below a home (platform/home_folders.h). An empty text
// and false when the Library folder cannot be found or made, or is a link.
bool GetUserLogsFolder(std::string& folder);
