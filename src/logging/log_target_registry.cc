#include "logging/log_target_registry.h"

#include <algorithm>

#include "logging/log_target_base.h"
#include "platform/never_destroyed.h"

namespace tavi {

LogTargetRegistry::LogTargetRegistry() = default;

LogTargetRegistry* LogTargetRegistry::getInstance() {
  // Built once (thread-safe static initialisation) and deliberately never
  // destroyed: detached threads may still log while the process exits.
  static NeverDestroyed<LogTargetRegistry> instance;
  return instance.get();
}

bool LogTargetRegistry::addTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  ExclusiveLock hold(lock_);
  if (!target->init()) return false;
  auto entry = targets_.find(std::string_view(target->getName()));
  if (entry == targets_.end()) {
    target->addUse();
    targets_.emplace(target->getName(), std::vector<LogTargetBase*>{target});
    return true;
  }
  std::vector<LogTargetBase*>& list = entry->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->addUse();
  list.push_back(target);
  return true;
}

bool LogTargetRegistry::removeTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  ExclusiveLock hold(lock_);
  auto entry = targets_.find(std::string_view(target->getName()));
  if (entry == targets_.end()) return true;
  std::vector<LogTargetBase*>& list = entry->second;
  auto position = std::find(list.begin(), list.end(), target);
  if (position == list.end()) return false;
  target->dropUse();
  bool result = true;
  if (target->useCount() == 0) result = target->close();
  list.erase(position);
  return result;
}

void LogTargetRegistry::dispatch(const char* channel, std::int32_t level, const char* context1,
                                 const char* context2, const char* context3, const char* component,
                                 const char* tag, const char* secondTag, const char* format,
                                 va_list arguments, std::uint64_t timeMilliseconds) {
  if (channel == nullptr) return;
  // Shared: lines of several threads may walk at once; the targets serialise
  // their writes on the file's lock.
  SharedLock hold(lock_);
  auto entry = targets_.find(std::string_view(channel));
  if (entry == targets_.end()) return;
  for (LogTargetBase* target : entry->second) {
    // Each target gets its own copy, so every one of them sees the whole list.
    va_list copy;
    va_copy(copy, arguments);
    target->write(level, context1, context2, context3, component, tag, secondTag, format, copy,
                  timeMilliseconds);
    va_end(copy);
  }
}

}  // namespace tavi
