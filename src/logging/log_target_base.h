// tavi::LogTargetBase: the abstract log target. It owns the name (the
// channel it is listed under), the level, the log file's name and path, the
// open file, and the setup operations (configure, setLevel with the marker
// files).
//
// Threads: configure and setLevel are setup steps made before the target is
// listed in the registry; init and close run under the registry's exclusive
// lock; write may run on many threads at once (it serialises itself on the
// file's cross-process lock). The use count has its own mutex (level 52 of
// the lock table in CONTRIBUTING.md, a leaf).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logging/log_file_stream.h"
#include "platform/mutex.h"

namespace tavi {

class LogTargetBase {
 public:
  LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens `stream` on filePath for appending (creating the file with mode
  // 0666). False when it cannot.
  virtual bool openStream(LogFileStream& stream) = 0;
  virtual ~LogTargetBase();
  // Opens the target for writing; called by LogTargetRegistry::addTarget.
  virtual bool init() = 0;
  // Closes the file; called by LogTargetRegistry::removeTarget.
  virtual bool close() = 0;
  // One line. `arguments` is the caller's list: an implementation formats
  // from its own va_copy. `timeMilliseconds` 0 means now. Never fails the
  // caller (the result says nothing about whether the line was written).
  [[gnu::format(printf, 9, 0)]] virtual bool write(std::int32_t level, const char* context1,
                                                   const char* context2, const char* context3,
                                                   const char* component, const char* tag,
                                                   const char* secondTag, const char* format,
                                                   va_list arguments,
                                                   std::uint64_t timeMilliseconds) = 0;

  // Null: false, the name stays.
  bool setName(const char* name);
  const char* getName() const { return name.c_str(); }
  std::int32_t getLevel() const { return level; }

  // Sets the level, then lets the marker files of the logs folder lower it:
  // <file>.trace -> 10; <file>.debug -> 20 when more was asked (and no other
  // marker is looked at); kdu.trace -> 10; kdu.debug -> 20 when more was asked.
  void setLevel(std::int32_t requestedLevel);

  // Names the log file (a bare name; null or empty keeps the current one) and
  // its folder (null or empty: the console user's Library/Logs, created when
  // missing). Opens the file once as a test (an opened target reopens its
  // stream). False, and the target disabled, when the name is not bare, no
  // folder can be found, or the file cannot be opened.
  bool configure(const char* fileName, const char* folder);

  void addUse();
  void dropUse();
  std::int32_t useCount();

  const std::string& getFileName() const { return fileName; }
  const std::string& getFilePath() const { return filePath; }
  bool isEnabled() const { return enabled; }
  bool isOpened() const { return opened; }

 protected:
  std::string name;
  std::string separator;
  std::string fileName;
  std::string filePath;
  std::int32_t level;
  LogFileStream stream;
  bool enabled;
  bool opened;

 private:
  Mutex useCountMutex;  // level 52 (a leaf)
  std::int32_t useCount_ TAVI_GUARDED_BY(useCountMutex);
};

}  // namespace tavi
