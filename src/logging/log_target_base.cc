#include "logging/log_target_base.h"

#include "logging/log_level.h"
#include "logging/log_paths.h"

namespace tavi {

LogTargetBase::LogTargetBase()
    : separator(" | "),
      fileName("TAVI.log"),
      level(INFO),
      enabled(true),
      opened(false),
      useCount_(0) {
  // Already applies the markers of "TAVI.log" (and makes the logs folder).
  setLevel(INFO);
}

LogTargetBase::~LogTargetBase() { useCount_ = 0; }

bool LogTargetBase::setName(const char* text) {
  if (text == nullptr) return false;
  name = text;
  return true;
}

void LogTargetBase::setLevel(std::int32_t requestedLevel) {
  level = requestedLevel;
  std::string folder;
  if (!GetLogsFolder(folder)) return;

  // <log name>.trace, then <log name>.debug, then kdu.trace, then kdu.debug:
  // the first marker that exists as a file decides.
  std::string candidate = fileName;
  if (!ChangePathExtension(candidate, "trace")) return;
  std::string path = folder;
  if (!AppendPathComponent(path, candidate.c_str())) return;
  if (IsFile(path.c_str())) {
    level = TRACE;
    return;
  }
  if (ChangePathExtension(path, "debug") && IsFile(path.c_str())) {
    if (requestedLevel > DEBUG) level = DEBUG;
    return;
  }
  if (!DeleteLastPathComponent(path) || !AppendPathComponent(path, "kdu.trace")) return;
  if (IsFile(path.c_str())) {
    level = TRACE;
    return;
  }
  if (!DeleteLastPathComponent(path) || !AppendPathComponent(path, "kdu.debug")) return;
  if (IsFile(path.c_str()) && requestedLevel > DEBUG) level = DEBUG;
}

bool LogTargetBase::configure(const char* newFileName, const char* folder) {
  bool useCurrentName = newFileName == nullptr || *newFileName == '\0';
  std::string nameToUse = useCurrentName ? fileName : std::string(newFileName);

  if (folder != nullptr && *folder != '\0') {
    filePath = folder;
  } else {
    std::string logs;
    if (!GetLogsFolder(logs)) {
      // Without a logs folder the target stays silent rather than writing a
      // bare file name into whatever folder the process happens to be in.
      enabled = false;
      return false;
    }
    // GetLogsFolder has made the folder, through the one walk below a home;
    // a second mkdir by path here could follow a link planted meanwhile.
    filePath = logs;
  }

  if (!useCurrentName && !IsBareFileName(nameToUse.c_str())) {
    enabled = false;
    return false;
  }
  if (!AppendPathComponent(filePath, nameToUse.c_str())) {
    enabled = false;
    return false;
  }
  GetBaseName(filePath.c_str(), fileName);

  if (opened) {
    enabled = openStream(stream);
  } else {
    LogFileStream probe;  // closed again when it goes out of scope
    enabled = openStream(probe);
  }
  return enabled;
}

void LogTargetBase::addUse() {
  MutexLock hold(useCountMutex);
  ++useCount_;
}

void LogTargetBase::dropUse() {
  MutexLock hold(useCountMutex);
  --useCount_;
}

std::int32_t LogTargetBase::useCount() {
  MutexLock hold(useCountMutex);
  return useCount_;
}

}  // namespace tavi
