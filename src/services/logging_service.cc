#include "services/logging_service.h"

#include <cstring>
#include <map>
#include <memory>

#include "foundation/preferences.h"
#include "foundation/strings.h"
#include "logging/channel_writer.h"
#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "platform/never_destroyed.h"
#include "services/service_lifecycle.h"

namespace {

// Key of the default instance in the map; nothing outside sees it.
constexpr char kDefaultInstanceName[] = "_default";
static_assert(sizeof kDefaultInstanceName == 9, "eight characters");

constexpr std::size_t kSettingBufferSize = 64;
// A service-level message holding this text is never written.
constexpr char kSuppressedMarker[] = "{|}LC";

// All of the following are guarded by the service lifecycle lock.
using InstanceMap = std::map<std::string, _KVXLoggingService*>;
// Made by the first getter, never freed.
InstanceMap* gInstances TAVI_GUARDED_BY(ServiceLifecycleMutex()) = nullptr;
bool gPreferencesRead TAVI_GUARDED_BY(ServiceLifecycleMutex()) = false;
std::int32_t gLevelSetting TAVI_GUARDED_BY(ServiceLifecycleMutex()) = 0;
std::int32_t gFormatSetting TAVI_GUARDED_BY(ServiceLifecycleMutex()) = 0;
// The channel shared by every instance; once made, it is kept for the life
// of the process, as the client channels are.
tavi::LogTargetDefault* gTarget TAVI_GUARDED_BY(ServiceLifecycleMutex()) = nullptr;
tavi::Logger* gLogger TAVI_GUARDED_BY(ServiceLifecycleMutex()) = nullptr;

// Held across setting the shared logger's component and writing the line,
// so that no other message changes the component in between. Never
// destroyed: see service_lifecycle.h.
Mutex& MessageMutex() {
  static NeverDestroyed<Mutex> mutex;  // level 40
  return *mutex;
}

// Service log levels and the framework levels they stand for: a message of
// that level is written at it, and a "KVXLogLevel" setting of that level
// sets the target to it.
struct ServiceLevelRow {
  std::int32_t serviceLevel;
  std::int32_t logLevel;
};
constexpr ServiceLevelRow kServiceLevels[] = {
    {KVX_LOG_LEVEL_OFF, tavi::NONE},           {KVX_LOG_LEVEL_CRITICAL, tavi::ERROR},
    {KVX_LOG_LEVEL_ERROR, tavi::ERROR},        {KVX_LOG_LEVEL_WARNING, tavi::WARN},
    {KVX_LOG_LEVEL_INFORMATIONAL, tavi::INFO}, {KVX_LOG_LEVEL_DEBUG, tavi::DEBUG},
};

const ServiceLevelRow* FindServiceLevel(std::int32_t serviceLevel) {
  for (const ServiceLevelRow& row : kServiceLevels) {
    if (row.serviceLevel == serviceLevel) return &row;
  }
  return nullptr;
}

// tavi::Logger has virtual operations but no virtual destructor; ours are
// always of exactly that type, so its own destructor is called directly.
struct LoggerDeleter {
  void operator()(tavi::Logger* logger) const {
    std::destroy_at(logger);
    ::operator delete(logger);
  }
};

std::int32_t FormatSettingFor(const char* text) {
  return std::strcmp(text, "obscured") == 0 ? 1 : 0;
}

std::int32_t LevelSettingFor(const char* text) {
  static const char* const kNames[] = {"off", "critical", "error", "warning", "informational"};
  for (std::int32_t level = 0; level < 5; ++level) {
    if (std::strcmp(text, kNames[level]) == 0) return level;
  }
  return KVX_LOG_LEVEL_DEBUG;  // "debug" and every unknown text
}

// Builds the shared channel. The target is kept even when it cannot be
// listed (no logs folder): its removal later is harmless.
void AttachServiceChannel() TAVI_REQUIRES(ServiceLifecycleMutex()) {
  auto target = std::make_unique<tavi::LogTargetDefault>(_KVXLoggingService::kChannelName);
  target->configure(_KVXLoggingService::kLogFileName, nullptr);
  target->setLevel(_KVXLoggingService::TargetLevelForSetting(gLevelSetting));
  std::unique_ptr<tavi::Logger, LoggerDeleter> logger(
      new tavi::Logger(_KVXLoggingService::kChannelName));
  tavi::LogTargetRegistry::getInstance()->addTarget(target.get());
  gTarget = target.release();
  gLogger = logger.release();
}

}  // namespace

_KVXLoggingService::_KVXLoggingService() : target_(nullptr), logger_(nullptr) {}

// Runs inside the last Release, under the service lifecycle lock (which the
// analysis cannot see through the virtual destructor call). The shared
// channel stays when the map empties: a host that logs through the default
// service without holding it would otherwise build and tear down the whole
// channel (file, lock, registry entry) for every message.
_KVXLoggingService::~_KVXLoggingService() TAVI_NO_THREAD_SAFETY_ANALYSIS {
  if (gInstances != nullptr) {
    for (auto entry = gInstances->begin(); entry != gInstances->end(); ++entry) {
      if (entry->second == this) {
        gInstances->erase(entry);
        break;
      }
    }
  }
}

std::uint32_t _KVXLoggingService::GetType() { return KVXLoggingServiceGetType(); }

void _KVXLoggingService::ReadLoggingPreferences() {
  gPreferencesRead = true;
  if (gInstances != nullptr) return;
  gInstances = new InstanceMap();

  char value[kSettingBufferSize] = {};
  if (!ReadPreferenceValue("KVXLogFormat", value, sizeof value)) {
    StrLCopy(value, sizeof value, "clear");
  }
  gFormatSetting = FormatSettingFor(value);
  if (!ReadPreferenceValue("KVXLogLevel", value, sizeof value)) {
    StrLCopy(value, sizeof value, "debug");
  }
  gLevelSetting = LevelSettingFor(value);
}

_KVXLoggingService* _KVXLoggingService::GetInstance(const char* name) {
  ServiceLifecycleGuard lifecycle;
  if (!gPreferencesRead) ReadLoggingPreferences();
  std::string key = name != nullptr ? name : kDefaultInstanceName;

  auto found = gInstances->find(key);
  if (found != gInstances->end()) {
    found->second->Retain();
    return found->second;
  }

  // The construction may create the ServiceLoader, whose first message
  // builds (and destroys) a default instance on the way; so the map is
  // looked at again only after the constructor.
  auto* instance = new _KVXLoggingService();
  try {
    instance->name_ = key;
    if (gLogger == nullptr) AttachServiceChannel();
    instance->target_ = gTarget;
    instance->logger_ = gLogger;
    gInstances->emplace(key, instance);
  } catch (...) {
    instance->Release();
    throw;
  }
  return instance;
}

void _KVXLoggingService::Log(const char* component, std::int32_t level, const char* tag,
                             const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogV(component, level, tag, format, arguments);
  va_end(arguments);
}

void _KVXLoggingService::LogV(const char* component, std::int32_t level, const char* /*tag*/,
                              const char* format, va_list arguments) {
  if (logger_ == nullptr) return;  // dropped before anything is formatted
  if (format == nullptr) return;
  char message[tavi::kChannelMessageSize];
  tavi::FormatChannelMessage(message, format, arguments);
  if (std::strstr(message, kSuppressedMarker) != nullptr) return;
  tavi::WriteChannelLine(*logger_, MessageMutex(), component, FrameworkLevelForMessage(level),
                         message);
}

std::int32_t _KVXLoggingService::FrameworkLevelForMessage(std::int32_t serviceLevel) {
  // A message "at off" and one of an unknown level are written at INFO.
  const ServiceLevelRow* row = FindServiceLevel(serviceLevel);
  return row != nullptr && row->logLevel != tavi::NONE ? row->logLevel : tavi::INFO;
}

std::int32_t _KVXLoggingService::TargetLevelForSetting(std::int32_t levelSetting) {
  // An unknown setting is "debug".
  const ServiceLevelRow* row = FindServiceLevel(levelSetting);
  return row != nullptr ? row->logLevel : tavi::DEBUG;
}

_KVXLoggingService::Settings _KVXLoggingService::GetSettings() {
  ServiceLifecycleGuard lifecycle;
  return Settings{gPreferencesRead, gLevelSetting, gFormatSetting};
}

std::size_t _KVXLoggingService::GetInstanceCount() {
  ServiceLifecycleGuard lifecycle;
  return gInstances != nullptr ? gInstances->size() : 0;
}

bool _KVXLoggingService::ResetSettingsForTesting() {
  ServiceLifecycleGuard lifecycle;
  if (gInstances != nullptr && !gInstances->empty()) return false;
  // The kept channel goes too, so that the next getter builds it with the
  // settings it reads.
  if (gTarget != nullptr) {
    tavi::LogTargetRegistry::getInstance()->removeTarget(gTarget);
    delete gTarget;
    gTarget = nullptr;
  }
  if (gLogger != nullptr) {
    LoggerDeleter()(gLogger);
    gLogger = nullptr;
  }
  delete gInstances;
  gInstances = nullptr;
  gPreferencesRead = false;
  gLevelSetting = 0;
  gFormatSetting = 0;
  return true;
}
