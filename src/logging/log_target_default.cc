#include "logging/log_target_default.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging/log_line.h"
#include "logging/log_paths.h"
#include "logging/log_testing.h"
#include "logging/log_time.h"
#include "logging/rotation.h"
#include "platform/system_info.h"

namespace tavi {

namespace {
constexpr int kLockProjectNumber = 11;
constexpr std::size_t kMessageBufferSize = 4096;
constexpr std::int32_t kRotationCheckInterval = 3600;  // seconds
// After a rotation that could not be made, the next size check comes after
// this many more bytes (each try copies the whole file under the lock).
constexpr std::uint64_t kRetryAfterBytes = 1 << 20;
// How long an append waits for a rotation running under a removed set.
constexpr int kRotationWaitMilliseconds = 2000;

// The kernel thread id costs a system call; each thread keeps its own, and a
// fork (whose child thread has a new id) makes every kept id stale.
std::atomic<unsigned> gForkGeneration{0};
void AfterFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct KeptThreadId {
  unsigned generation = 0;
  bool valid = false;
  std::int32_t id = 0;
};
thread_local KeptThreadId tKeptThreadId;

std::int32_t CurrentThreadId() {
  static const bool registered = pthread_atfork(nullptr, nullptr, AfterFork) == 0;
  unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
  KeptThreadId& kept = tKeptThreadId;
  if (!registered || !kept.valid || kept.generation != generation) {
    kept.id = platform::kernelThreadId();
    kept.generation = generation;
    kept.valid = true;
  }
  return kept.id;
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* channel)
    : showThreadId(true), lastRotationCheck(0), lastLineTime(0) {
  setName(channel);
  std::int32_t major = 0, minor = 0, patch = 0;
  // Systems of 10.5 and earlier have no system-wide thread id to show.
  if (GetSystemVersion(&major, &minor, &patch) && major <= 10 && minor <= 5) {
    showThreadId = false;
  }
}

LogTargetDefault::~LogTargetDefault() {
  if (processLock) {
    processLock->detach();
    processLock.reset();
  }
  stream.close();
}

bool LogTargetDefault::openFolder() {
  const std::size_t slash = filePath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash == 0 ? 1 : slash);
  std::string entry = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  if (!folderFd || folder != folderPath) {
    UniqueFd opened = OpenLogFolder(folder);
    if (!opened) return false;
    folderFd = std::move(opened);
    folderPath = std::move(folder);
  }
  entryName = std::move(entry);
  return true;
}

bool LogTargetDefault::openStream(LogFileStream& target) {
  bool created = false;
  if (!openFolder()) return false;
  if (!target.openForAppendAt(folderFd.get(), entryName.c_str(), &created)) return false;
  // A new file is opened to every user's processes whatever our umask; set on
  // the descriptor, so it is the file we created that changes.
  if (created && ::fchmod(target.fd(), 0666) != 0) {
    std::fprintf(stderr, "\n Error Set File permissions. errno = %s", std::strerror(errno));
  }
  return true;
}

bool LogTargetDefault::useDefaultPath(const char* name) {
  std::string folder;
  if (name == nullptr || !GetLogsFolder(folder)) return false;
  if (!AppendPathComponent(folder, name)) return false;
  filePath = std::move(folder);
  return true;
}

bool LogTargetDefault::init() {
  if (!enabled) return false;
  if (filePath.empty() && !useDefaultPath(fileName.c_str())) return false;
  if (!openStream(stream)) return false;
  if (!processLock) {
    // The file exists now, so its path can key the lock.
    processLock = std::make_unique<ProcessSharedLock>();
    processLock->attach(filePath.c_str(), kLockProjectNumber);
  }
  struct timeval now {};
  GetTimeOfDay(&now);
  lastRotationCheck = now.tv_sec;
  lastLineTime = now.tv_sec;
  fileSizeLimit = FileSizeLimit();
  {
    ProcessLockGuard hold(processLock.get());
    if (hold.locked()) {
      if (!processLock->previousHolderLetGo()) endWithLineFeed();
      checkSize();
    }
  }
  opened = true;
  return true;
}

bool LogTargetDefault::close() {
  stream.close();
  if (processLock) {
    processLock->detach();
    processLock.reset();
  }
  opened = false;
  return true;
}

bool LogTargetDefault::write(std::int32_t lineLevel, const char* context1, const char* context2,
                             const char* context3, const char* component, const char* tag,
                             const char* secondTag, const char* format, va_list arguments,
                             std::uint64_t timeMilliseconds) {
  // First and alone: a line below the level costs one comparison.
  if (level > lineLevel) return true;
  ProcessSharedLock* lock = processLock.get();
  if (lock == nullptr || format == nullptr) return true;
  ProcessLockGuard hold(lock);
  if (!hold.locked()) return true;  // dropped: logging never blocks for ever
  // A writer killed inside write() may have left a cut line: ours starts on
  // a line of its own, never glued onto it.
  if (!lock->previousHolderLetGo()) endWithLineFeed();

  if (static_cast<std::int32_t>(lastLineTime - lastRotationCheck) >= kRotationCheckInterval) {
    if (checkSize()) lastRotationCheck = lastLineTime;
  }

  char message[kMessageBufferSize];
  message[0] = '\0';
  const char* text = message;
  va_list copy;
  va_copy(copy, arguments);
  if (std::strcmp(format, "%s") == 0) {
    // A finished text (how the client channels hand their lines on): it is
    // used in place when it is no longer than formatting would keep of it.
    const char* whole = va_arg(copy, const char*);
    if (whole != nullptr && ::strnlen(whole, kMessageBufferSize - 1) < kMessageBufferSize - 1) {
      text = whole;
    } else {
      va_list again;
      va_copy(again, arguments);
      if (FormatMessageV(message, sizeof message, format, again) < 0) message[0] = '\0';
      va_end(again);
    }
  } else if (FormatMessageV(message, sizeof message, format, copy) < 0) {
    message[0] = '\0';
  }
  va_end(copy);

  formatLogLine(timeMilliseconds, lineLevel, context1, context2, context3, component, tag,
                secondTag, text, lineBuffer);
  const bool written = appendLine(lineBuffer);
  // The release charges the line to the file's shared budget; once spent,
  // whatever process wrote the bytes, the size is checked before the lock
  // goes, so no log grows past the threshold by more than one line.
  if (hold.releaseCharging(written ? lineBuffer.size() + 1 : 0) ==
      ProcessSharedLock::Release::kBudgetSpent) {
    checkSize();
  }
  return true;
}

bool LogTargetDefault::appendLine(const std::string& text) {
  if (!processLock || !processLock->appendsTakeTheFileLock()) return writeLine(text);
  // Another process may still rotate under a removed set of this file: the
  // rotation's file lock keeps the two apart.
  if (!stream.isOpen()) return false;
  for (int waited = 0; ::flock(stream.fd(), LOCK_SH | LOCK_NB) != 0; ++waited) {
    if (errno != EWOULDBLOCK && errno != EINTR) return writeLine(text);
    if (waited >= kRotationWaitMilliseconds) return false;  // dropped, never blocked for ever
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  const bool written = writeLine(text);
  ::flock(stream.fd(), LOCK_UN);
  return written;
}

void LogTargetDefault::endWithLineFeed() {
  if (!stream.isOpen() || !openFolder()) return;
  // The stream is write-only; the end is read through a second descriptor of
  // the same file.
  UniqueFd reader(::openat(folderFd.get(), entryName.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat mine {}, found {};
  if (!reader || ::fstat(stream.fd(), &mine) != 0 || ::fstat(reader.get(), &found) != 0 ||
      mine.st_dev != found.st_dev || mine.st_ino != found.st_ino || found.st_size == 0) {
    return;
  }
  char last = '\n';
  if (::pread(reader.get(), &last, 1, found.st_size - 1) == 1 && last != '\n') {
    stream.writeAll("\n", 1);
  }
}

bool LogTargetDefault::checkSize() {
  ProcessSharedLock* lock = processLock.get();
  const RotationOutcome outcome = rotate();
  if (outcome == RotationOutcome::kSizeUnreadable) {
    if (lock != nullptr) lock->setBudget(0);
    return false;
  }
  if (lock == nullptr) return true;
  const std::uint64_t threshold = tavi_test::rotationThreshold();
  struct stat status {};
  if (outcome == RotationOutcome::kFailed || outcome == RotationOutcome::kBusy ||
      !stream.isOpen() || ::fstat(stream.fd(), &status) != 0) {
    lock->setBudget(kRetryAfterBytes);
  } else {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    lock->setBudget(size < threshold ? threshold - size : 0);
  }
  return true;
}

bool LogTargetDefault::writeLine(const std::string& text) {
  if (!stream.isOpen()) return false;
  if (fileSizeLimit != UINT64_MAX) {
    // Under a file-size limit a write past it would raise SIGXFSZ in the
    // host: a line that does not fit is dropped.
    struct stat status {};
    if (::fstat(stream.fd(), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) + text.size() + 1 > fileSizeLimit) {
      return false;
    }
  }
  // Line and line feed in one write: with O_APPEND the kernel puts the whole
  // line at the end of the file, never between another process's bytes.
  if (&text == &lineBuffer) {
    lineBuffer += '\n';
    bool written = stream.writeAll(lineBuffer.data(), lineBuffer.size());
    lineBuffer.pop_back();
    return written;
  }
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  return stream.writeAll(line.data(), line.size());
}

void LogTargetDefault::formatLogLine(std::uint64_t timeMilliseconds, std::int32_t lineLevel,
                                     const char* context1, const char* context2,
                                     const char* context3, const char* component, const char* tag,
                                     const char* secondTag, const char* message,
                                     std::string& line) {
  std::int64_t seconds;
  std::int64_t microseconds;
  if (timeMilliseconds != 0) {
    seconds = static_cast<std::int64_t>(timeMilliseconds / 1000);
    microseconds = static_cast<std::int64_t>(timeMilliseconds % 1000) * 1000;
  } else {
    struct timeval now {};
    GetTimeOfDay(&now);
    seconds = now.tv_sec;
    microseconds = now.tv_usec;
  }
  lastLineTime = seconds;
  // Lines of one second share the "%x %X" text of that second.
  if (seconds != stampSecond) {
    time_t whole = static_cast<time_t>(seconds);
    struct tm local {};
    char text[256];
    std::size_t length = 0;
    if (localtime_r(&whole, &local) != nullptr) {
      length = strftime(text, sizeof text, "%x %X", &local);
    }
    stampText.assign(text, length);
    stampSecond = seconds;
  }
  LogLineParts parts;
  parts.stamp = stampText;
  parts.milliseconds = microseconds / 1000;
  parts.level = lineLevel;
  parts.context1 = context1;
  parts.context2 = context2;
  parts.context3 = context3;
  parts.component = component;
  parts.tag = tag;
  parts.secondTag = secondTag;
  if (showThreadId) parts.threadId = CurrentThreadId();
  parts.message = message;
  FormatLogLine(parts, separator, line);
}

bool LogTargetDefault::truncateFile() {
  stream.close();
  return TruncateInPlace(filePath);
}

RotationOutcome LogTargetDefault::rotate() {
  fileSizeLimit = FileSizeLimit();
  if (!folderFd && !openFolder()) return RotationOutcome::kSizeUnreadable;
  // kRotated: emptied in place, the stream appends at the new end.
  ProcessSharedLock* lock = processLock.get();
  return RotateLogAt(folderFd.get(), entryName, tavi_test::rotationThreshold(),
                     [lock] { return lock == nullptr || lock->setStillStands(); });
}

bool LogTargetDefault::rotateIfNeeded() { return rotate() != RotationOutcome::kSizeUnreadable; }

}  // namespace tavi
