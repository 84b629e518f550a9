// _KVXLoggingService: the service through which services and other parts of
// the library write service-level messages (printf-style, with a component
// and a service log level). One instance per instance name; every caller in
// the library uses the default instance (name null).
//
// Every instance writes through one shared channel of the logging framework,
// "TAVILIB_SERVICES": a tavi::LogTargetDefault on "tavilib.log" in the
// console user's Library/Logs, registered in the channel registry, and a
// tavi::Logger on it. The channel is built with the first instance and torn
// down when the last instance is destroyed. The target's level follows the
// "KVXLogLevel" setting (off: nothing is written), then the marker files.
//
// Threads: getters and releases are serialised by the service lifecycle
// lock (level 30 of CONTRIBUTING.md). Log/LogV may run on any thread holding
// a reference; setting the logger's component and writing the line form one
// step under the message lock (level 40, logging/channel_writer.h).
// Logging never fails its caller.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/service_lifecycle.h"
#include "tavi/kvx_service.h"
#include "tavi/services.h"

namespace tavi {
class LogTargetBase;
class Logger;
}  // namespace tavi

struct _KVXLoggingService : public _KVXService {
 public:
  // The channel and file every instance writes to.
  static constexpr const char* kChannelName = "TAVILIB_SERVICES";
  static constexpr const char* kLogFileName = "tavilib.log";

  // The instance of `name` (null: the default instance) with one reference
  // for the caller. The first call in a process reads the settings. An
  // allocation failure reaches the caller as std::bad_alloc.
  static _KVXLoggingService* GetInstance(const char* name);

  void Log(const char* component, std::int32_t level, const char* tag, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // The tag is not used. Levels 1 and 2 are written at ERROR, 3 at WARN,
  // 5 at DEBUG, every other level at INFO. A message is cut at 2047
  // characters; one that contains "{|}LC" is not written.
  void LogV(const char* component, std::int32_t level, const char* tag, const char* format,
            va_list arguments) __attribute__((format(printf, 5, 0)));
  std::uint32_t GetType() override;

  // The channel shared by every instance, kept for the life of the process
  // once made (never freed by an instance).
  tavi::LogTargetBase* GetTarget() const { return target_; }
  tavi::Logger* GetLogger() const { return logger_; }
  const std::string& GetName() const { return name_; }

  // The "KVXLogLevel" and "KVXLogFormat" settings as read once per process.
  // No operation of the service consults the format; tests read both.
  struct Settings {
    bool read = false;
    std::int32_t level = 0;   // 0 off ... 5 debug
    std::int32_t format = 0;  // 0 clear, 1 obscured
  };
  static Settings GetSettings();
  // How many instances exist (tests and diagnostics).
  static std::size_t GetInstanceCount();
  // The framework level a target gets for a level setting: off NONE,
  // critical and error ERROR, warning WARN, informational INFO, debug DEBUG.
  static std::int32_t TargetLevelForSetting(std::int32_t levelSetting);
  // The framework level a message of a service log level is written at.
  static std::int32_t FrameworkLevelForMessage(std::int32_t serviceLevel);
  // Forgets the settings and takes the kept channel away, so that the next
  // getter reads them again and builds the channel anew. Only while no
  // instance exists; false otherwise. Tests only.
  static bool ResetSettingsForTesting();

 private:
  _KVXLoggingService();
  ~_KVXLoggingService() override;

  // Under the service lifecycle lock.
  static void ReadLoggingPreferences() TAVI_REQUIRES(ServiceLifecycleMutex());

  tavi::LogTargetBase* target_;
  tavi::Logger* logger_;
  std::string name_;
};
