#include "dispatch/client_lib_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "foundation/autorelease_pool.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "platform/folders.h"
#include "platform/sandbox.h"
#include "platform/users.h"

namespace {

constexpr char kDispatchChannel[] = "TAVILIB_DISPATCH_CLIENT";
constexpr char kAnalyticsChannel[] = "TAVILIB_ANALYTICS_CLIENT";
constexpr char kClientLogFile[] = "tavilib.log";
constexpr char kLogFileMarker[] = "__TAVILIB_LOG_FILE__";
constexpr std::size_t kMessageBufferSize = 2048;
constexpr std::size_t kFirstLineBufferSize = 128;

// One logger per channel name, with the lock its users hold around setting
// the component and writing the line.
struct ChannelLogger {
  explicit ChannelLogger(const char* channel) : logger(channel) {}
  tavi::Logger logger;
  std::mutex lock;
};

// The channel loggers and their map are never destroyed: detached threads
// may still log while the process runs its exit handlers.
ChannelLogger& GetChannelLogger(const char* channel) {
  static std::mutex* const mapLock = new std::mutex;
  static auto* const loggers = new std::map<std::string, ChannelLogger*, std::less<>>;
  std::lock_guard<std::mutex> hold(*mapLock);
  std::string_view name = channel != nullptr ? channel : "";
  auto entry = loggers->find(name);
  if (entry != loggers->end()) return *entry->second;
  auto created = std::make_unique<ChannelLogger>(channel);
  ChannelLogger& result = *created;
  loggers->emplace(std::string(name), created.get());
  created.release();
  return result;
}

// Static storage for an object whose destructor must never run.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Arguments>
  explicit NeverDestroyed(Arguments&&... arguments) {
    new (storage_) T(std::forward<Arguments>(arguments)...);
  }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};


}  // namespace

ClientLibLogger::ClientLibLogger(const char* channel, const char* fileName, std::int32_t level) {
  std::string logsFolder;
  GetUserLogsFolder(logsFolder);
  char folder[kPathBufferSize] = {};
  StrLCopy(folder, sizeof folder, logsFolder.c_str());

  auto created = std::make_unique<tavi::LogTargetDefault>(channel);
  // Configure first, so that the level's marker files and the opened file
  // both refer to the configured path.
  created->configure(fileName, folder);
  created->setLevel(level);
  tavi::LogTargetRegistry* registry = tavi::LogTargetRegistry::getInstance();
  registry->addTarget(created.get());
  try {
    ChannelLogger& channelLogger = GetChannelLogger(channel);
    logger = &channelLogger.logger;
    loggerLock = &channelLogger.lock;
  } catch (...) {
    registry->removeTarget(created.get());
    throw;
  }
  target = created.release();
}

ClientLibLogger::~ClientLibLogger() {
  if (target != nullptr) {
    tavi::LogTargetRegistry::getInstance()->removeTarget(target);
    delete target;
    target = nullptr;
  }
}

void ClientLibLogger::log(int code, const char* component, const char* format,
                          va_list arguments) noexcept {
  const char* componentText = component != nullptr ? component : "";
  if (logger == nullptr || format == nullptr) return;
  try {
    std::lock_guard<std::mutex> hold(*loggerLock);
    logger->setComponent(componentText);
    // vsnprintf terminates what it writes, so the buffer is not cleared
    // first; only a failed formatting is redone into a cleared buffer, which
    // keeps whatever part it wrote before failing, as it always has.
    char message[kMessageBufferSize];
    va_list copy;
    va_copy(copy, arguments);
    const int formatted = std::vsnprintf(message, sizeof message, format, copy);
    va_end(copy);
    if (formatted < 0) {
      std::memset(message, 0, sizeof message);
      va_copy(copy, arguments);
      std::vsnprintf(message, sizeof message, format, copy);
      va_end(copy);
    }
    // The finished text goes on as the one argument of "%s": a "%" in an
    // address or a path is written as it stands.
    switch (code) {
      case kClientLogFatal:
        logger->fatal("", "%s", message);
        break;
      case kClientLogError:
        logger->error("", "%s", message);
        break;
      case kClientLogWarn:
        logger->warn("", "%s", message);
        break;
      case kClientLogDebug:
        logger->debug("%s", message);
        break;
      case kClientLogTrace:
        logger->trace("%s", message);
        break;
      default:
        logger->info("%s", message);
        break;
    }
  } catch (...) {
    // A line that cannot be written is dropped.
  }
}

#define TAVI_CLIENT_LOG_CALL(method, code, enabled)                                       \
  void ClientLibLogger::method(const char* component, const char* format, ...) noexcept { \
    if (!(enabled)) return;                                                               \
    va_list arguments;                                                                    \
    va_start(arguments, format);                                                          \
    log(code, component, format, arguments);                                              \
    va_end(arguments);                                                                    \
  }

TAVI_CLIENT_LOG_CALL(trace, kClientLogTrace, traceEnabled)
TAVI_CLIENT_LOG_CALL(debug, kClientLogDebug, debugEnabled)
TAVI_CLIENT_LOG_CALL(info, kClientLogInfo, infoEnabled)
TAVI_CLIENT_LOG_CALL(warn, kClientLogWarn, warnEnabled)
TAVI_CLIENT_LOG_CALL(error, kClientLogError, errorEnabled)
TAVI_CLIENT_LOG_CALL(fatal, kClientLogFatal, fatalEnabled)

#undef TAVI_CLIENT_LOG_CALL

ClientLibLogger* InertClientLibLogger() noexcept {
  static NeverDestroyed<ClientLibLogger> inert{ClientLibLogger::InertTag{}};
  return inert.get();
}

ClientLibLogger* dispatchLog() noexcept {
  RemoveUnmarkedTmpLogFile(kClientLogFile);
  try {
    // Heap-allocated and never deleted: detached threads may log through it
    // while the process exits. A throwing build is retried on the next call.
    static ClientLibLogger* const instance =
        new ClientLibLogger(kDispatchChannel, kClientLogFile, 0);
    return instance;
  } catch (...) {
    return InertClientLibLogger();
  }
}

ClientLibLogger* analyticsLog() noexcept {
  try {
    static ClientLibLogger* const instance = [] {
      RemoveUnmarkedTmpLogFile(kClientLogFile);
      return new ClientLibLogger(kAnalyticsChannel, kClientLogFile, tavi::INFO);
    }();
    return instance;
  } catch (...) {
    return InertClientLibLogger();
  }
}

bool HasLogFileMarker(const char* path) noexcept {
  if (path == nullptr) return false;
  if (::access(path, F_OK) != 0) return true;
  // Only a regular file is read: O_NOFOLLOW refuses a link, O_NONBLOCK keeps
  // a FIFO from blocking the open, and the fstat test refuses both.
  int descriptor = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(::fdopen(descriptor, "r"));
  if (!file) {
    ::close(descriptor);
    return false;
  }
  char line[kFirstLineBufferSize] = {};
  ReadLine(file.get(), line, sizeof line);
  return std::strstr(line, kLogFileMarker) != nullptr;
}

namespace {

// The check and the deletion of one (already rooted) path.
void RemoveUnmarkedFile(const char* path) noexcept {
  if (!HasLogFileMarker(path) && PathExists(path)) {
    ::unlink(path);  // a failure leaves the file; nothing to report
  }
}

// platform::rootedPath(path) for an absolute `path` into `out` without
// allocating: the sandbox root (trailing slashes dropped; "/" roots nothing)
// in front of it. False when it does not fit; the caller then asks
// platform::rootedPath itself.
bool RootedAbsolutePath(const char* path, std::size_t pathLength, char* out, std::size_t size) {
  const char* root = std::getenv("KVX_PLATFORM_ROOT");
  std::size_t rootLength = root != nullptr ? std::strlen(root) : 0;
  while (rootLength > 1 && root[rootLength - 1] == '/') --rootLength;
  if (rootLength == 1 && root[0] == '/') rootLength = 0;
  if (rootLength + pathLength + 1 > size) return false;
  if (rootLength != 0) std::memcpy(out, root, rootLength);
  std::memcpy(out + rootLength, path, pathLength + 1);
  return true;
}

}  // namespace

void RemoveUnmarkedTmpLogFile(const char* fileName) noexcept {
  // Runs before every line of the dispatch channel: the path is put together
  // on the stack, and the heap is used only for a root too long for it.
  try {
    char temp[8] = {};
    if (GetTempFolder(temp, sizeof temp) == nullptr) return;
    char path[kPathBufferSize] = {};
    StrPrintf(path, sizeof path, "%s/%s", temp, fileName);
    char rooted[2 * kPathBufferSize];
    if (path[0] == '/' && RootedAbsolutePath(path, std::strlen(path), rooted, sizeof rooted)) {
      RemoveUnmarkedFile(rooted);
      return;
    }
    RemoveUnmarkedFile(platform::rootedPath(path).c_str());
  } catch (...) {
    // Out of memory for the path: the check is skipped this time.
  }
}

bool GetUserLogsFolder(std::string& folder) {
  AutoreleasePoolScope pool;
  std::optional<platform::ConsoleUser> consoleUser = platform::consoleUser();
  std::optional<std::string> library;
  {
    // From reading the effective id to the switch back, no other look-up of
    // the library may switch.
    std::lock_guard<std::mutex> hold(platform::effectiveUserMutex());
    platform::ScopedEffectiveUser asConsoleUser(consoleUser ? std::optional<uid_t>(consoleUser->uid)
                                                  : std::nullopt);
    library = platform::findFolder(platform::Domain::User, platform::FolderType::Library, true,
                                   kPathBufferSize);
  }
  if (!library) {
    folder.clear();
    return false;
  }
  folder = *library + "/Logs/";
  return true;
}
