#include "logging/client_lib_logger.h"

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
#include "foundation/unique_fd.h"
#include "logging/channel_writer.h"
#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/log_testing.h"
#include "logging/logger.h"
#include "platform/built_once.h"
#include "platform/console_user_folder.h"
#include "platform/folders.h"
#include "platform/home_folders.h"
#include "platform/never_destroyed.h"
#include "platform/sandbox.h"
#include "platform/users.h"

namespace {

constexpr char kDispatchChannel[] = "TAVILIB_DISPATCH_CLIENT";
constexpr char kAnalyticsChannel[] = "TAVILIB_ANALYTICS_CLIENT";
constexpr char kClientLogFile[] = "tavilib.log";
constexpr char kLogFileMarker[] = "__TAVILIB_LOG_FILE__";
constexpr std::size_t kFirstLineBufferSize = 128;

// One logger per channel name, with the lock its users hold around setting
// the component and writing the line.
struct ChannelLogger {
  explicit ChannelLogger(const char* channel) : logger(channel) {}
  tavi::Logger logger;
  Mutex lock;  // level 40
};

// The channel loggers and their map are never destroyed: detached threads
// may still log while the process runs its exit handlers.
ChannelLogger& GetChannelLogger(const char* channel) {
  static NeverDestroyed<Mutex> mapLock;  // level 51 (a leaf)
  static NeverDestroyed<std::map<std::string, ChannelLogger*, std::less<>>> loggers;
  MutexLock hold(*mapLock);
  std::string_view name = channel != nullptr ? channel : "";
  auto entry = loggers->find(name);
  if (entry != loggers->end()) return *entry->second;
  auto created = std::make_unique<ChannelLogger>(channel);
  ChannelLogger& result = *created;
  loggers->emplace(std::string(name), created.get());
  created.release();
  return result;
}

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

ClientLibLogger::~ClientLibLogger() { detachTarget(); }

void ClientLibLogger::detachTarget() noexcept {
  if (target != nullptr) {
    tavi::LogTargetRegistry::getInstance()->removeTarget(target);
    delete target;
    target = nullptr;
  }
}

void ClientLibLogger::log(std::int32_t level, const char* component, const char* format,
                          va_list arguments) noexcept {
  if (logger == nullptr || format == nullptr) return;
  char message[tavi::kChannelMessageSize];
  tavi::FormatChannelMessage(message, format, arguments);
  tavi::WriteChannelLine(*logger, *loggerLock, component, level, message);
}

#define TAVI_CLIENT_LOG_CALL(method, code, enabled)                                       \
  void ClientLibLogger::method(const char* component, const char* format, ...) noexcept { \
    if (!(enabled)) return;                                                               \
    va_list arguments;                                                                    \
    va_start(arguments, format);                                                          \
    log(code, component, format, arguments);                                              \
    va_end(arguments);                                                                    \
  }

TAVI_CLIENT_LOG_CALL(trace, tavi::TRACE, traceEnabled)
TAVI_CLIENT_LOG_CALL(debug, tavi::DEBUG, debugEnabled)
TAVI_CLIENT_LOG_CALL(info, tavi::INFO, infoEnabled)
TAVI_CLIENT_LOG_CALL(warn, tavi::WARN, warnEnabled)
TAVI_CLIENT_LOG_CALL(error, tavi::ERROR, errorEnabled)
TAVI_CLIENT_LOG_CALL(fatal, tavi::FATAL, fatalEnabled)

#undef TAVI_CLIENT_LOG_CALL

ClientLibLogger* InertClientLibLogger() noexcept {
  static NeverDestroyed<ClientLibLogger> inert{ClientLibLogger::InertTag{}};
  return inert.get();
}

namespace {

// The two channel instances, each built on its first use. Never destroyed:
// detached threads may log through them while the process exits. A build
// that throws is retried on the next call. The build runs under the holder's
// mutex, level 39 of the lock table: it looks the logs folder up (50),
// registers the target (41) and finds the channel logger (51).
BuiltOnce<ClientLibLogger>& DispatchChannel() {
  static NeverDestroyed<BuiltOnce<ClientLibLogger>> channel;
  return *channel;
}
BuiltOnce<ClientLibLogger>& AnalyticsChannel() {
  static NeverDestroyed<BuiltOnce<ClientLibLogger>> channel;
  return *channel;
}

}  // namespace

ClientLibLogger* dispatchLog() noexcept {
  RemoveUnmarkedTmpLogFile(kClientLogFile);
  try {
    return &DispatchChannel().get(
        [] { return std::make_unique<ClientLibLogger>(kDispatchChannel, kClientLogFile, 0); });
  } catch (...) {
    return InertClientLibLogger();
  }
}

ClientLibLogger* analyticsLog() noexcept {
  try {
    return &AnalyticsChannel().get([] {
      // The analytics channel runs the "/tmp" check with each attempt to
      // build it.
      RemoveUnmarkedTmpLogFile(kClientLogFile);
      return std::make_unique<ClientLibLogger>(kAnalyticsChannel, kClientLogFile, tavi::INFO);
    });
  } catch (...) {
    return InertClientLibLogger();
  }
}

void tavi_test::resetClientLogChannels() {
  DispatchChannel().forgetForTesting([](ClientLibLogger& channel) { channel.detachTarget(); });
  AnalyticsChannel().forgetForTesting([](ClientLibLogger& channel) { channel.detachTarget(); });
}

bool HasLogFileMarker(const char* path) noexcept {
  if (path == nullptr) return false;
  if (!PathExists(path)) return true;
  // Only a regular file is read: O_NOFOLLOW refuses a link, O_NONBLOCK keeps
  // a FIFO from blocking the open, and the fstat test refuses both.
  UniqueFd descriptor(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!descriptor) return false;
  struct stat status;
  if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  UniqueFile file(::fdopen(descriptor.get(), "r"));
  if (!file) return false;
  (void)descriptor.release();  // the stream owns it now
  char line[kFirstLineBufferSize] = {};
  ReadLine(file.get(), line, sizeof line);
  return std::strstr(line, kLogFileMarker) != nullptr;
}

namespace {

// The check and the deletion of one (already rooted) path.
void RemoveUnmarkedFile(const char* path) noexcept {
  if (!HasLogFileMarker(path) && PathExists(path)) {
    RemoveFile(path);  // a failure leaves the file; nothing to report
  }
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
    if (platform::rootedPathInto(path, rooted, sizeof rooted)) {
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
  const std::optional<std::string> home = platform::findFolderAsConsoleUser(
      platform::Domain::User, platform::FolderType::Home, false, kPathBufferSize,
      platform::WhenSwitchFails::kLookUpAsOurselves);
  // "Library" is made (mode 0755) back under our own id, through the one
  // walk below a home: never through a link placed there, and given to the
  // home's user when made for her.
  std::string library;
  if (home) library = *home + (home->back() == '/' ? "Library" : "/Library");
  if (!home || library.size() + 1 > kPathBufferSize ||
      !platform::walkHomeFolder(library, 1, 0755)) {
    folder.clear();
    return false;
  }
  folder = library + "/Logs/";
  return true;
}
