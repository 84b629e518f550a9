// tavi::LogTargetRegistry: the process-wide map from channel name to the
// targets listed under it (in order of addition). It never creates or deletes
// a target; it closes one in removeTarget when its use count reaches 0.
//
// One instance per process, created on first use and never destroyed, so that
// detached threads still logging while the process exits find it intact.
//
// Lock order: a channel logger's own lock (level 40), then this registry's
// lock (level 41), then a log file's cross-process lock (level 42); never in
// another order. Under this lock a target's init may look up the logs folder
// (the effective-user mutex, level 50) and count its uses (level 52). addTarget and
// removeTarget hold the lock exclusively (including the target's init/close);
// dispatch holds it shared from the look-up until the last write returned, so
// no target is closed, removed or deleted while a line is written to it. The
// lock prefers writers, so a stream of lines never starves add and remove.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"

template <typename T>
class NeverDestroyed;

namespace tavi {

class LogTargetBase;

class LogTargetRegistry {
 public:
  // Thread-safe; never null.
  static LogTargetRegistry* getInstance();

  // Runs the target's init, then lists it under its name (once). False for a
  // null target or a failed init (the target is then not listed).
  bool addTarget(LogTargetBase* target);
  // True for a channel that was never registered; false when its list does
  // not hold the target; otherwise the result of the target's close when its
  // use count reached 0, else true. The caller may then delete the target.
  bool removeTarget(LogTargetBase* target);
  // Hands the line to every target of the channel, in list order; each
  // formats from its own copy of `arguments`. Null channel: nothing.
  [[gnu::format(printf, 10, 0)]] void dispatch(const char* channel, std::int32_t level,
                                               const char* context1, const char* context2,
                                               const char* context3, const char* component,
                                               const char* tag, const char* secondTag,
                                               const char* format, va_list arguments,
                                               std::uint64_t timeMilliseconds);

  LogTargetRegistry(const LogTargetRegistry&) = delete;
  LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

 private:
  friend class ::NeverDestroyed<LogTargetRegistry>;
  LogTargetRegistry();
  ~LogTargetRegistry() = default;

  // Level 41 of the lock table (CONTRIBUTING.md).
  SharedMutex lock_;
  std::map<std::string, std::vector<LogTargetBase*>, std::less<>> targets_ TAVI_GUARDED_BY(lock_);
};

}  // namespace tavi
