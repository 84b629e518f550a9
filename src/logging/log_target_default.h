// tavi::LogTargetDefault: the file target. It appends one text line per
// message to its log file (by default in the console user's Library/Logs),
// which it shares with every other process that logs into the same file:
// each line is written under the file's cross-process lock, and the file is
// rotated by size (checked at init, once per 3600 seconds, and whenever the
// file's shared append budget is spent, so that the file never grows more
// than one line past the threshold, however many processes write).
//
// Lock order of the logging framework (levels of CONTRIBUTING.md): a channel
// logger's own lock (40), then the registry's lock (41), then this file's
// cross-process lock (42). write takes only the last; under it nothing takes
// another lock but, only while a test clock is set, the test-hook mutex (54).
// init also looks the logs folder up under the effective-user mutex (50)
// before it takes the file's lock.
//
// Threads: as LogTargetBase. Everything write touches after its level test
// (rotation check, formatting, lastLineTime, the stream, the line buffer) is
// guarded by the cross-process lock, which also excludes this process's other
// threads.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "logging/log_target_base.h"
#include "logging/process_shared_lock.h"
#include "logging/rotation.h"

namespace tavi {

class LogTargetDefault : public LogTargetBase {
 public:
  // A null channel leaves the name empty. Lines carry thread ids unless the
  // system reports a version of 10.5 or earlier.
  explicit LogTargetDefault(const char* channel = nullptr);
  ~LogTargetDefault() override;

  bool openStream(LogFileStream& stream) override;
  // Opens the file, attaches the lock (project 11) and checks the size once.
  // False when disabled, no path can be had or the file cannot be opened.
  bool init() override;
  // Closes the file and detaches the lock. Always true.
  bool close() override;
  // Always true; a line below the level, without the lock, or that cannot be
  // written is dropped. A format of exactly "%s" with one argument is a
  // finished text (how the shared channels hand their lines on): it is
  // written as it stands, without a second formatting, when it fits the
  // 4095 characters formatting would keep.
  [[gnu::format(printf, 9, 0)]] bool write(std::int32_t level, const char* context1,
                                           const char* context2, const char* context3,
                                           const char* component, const char* tag,
                                           const char* secondTag, const char* format,
                                           va_list arguments,
                                           std::uint64_t timeMilliseconds) override;

  // filePath = logs folder / fileName. False when there is no logs folder.
  bool useDefaultPath(const char* fileName);

  // The whole line without its line feed into `line` (replaced), in the
  // format of logging/log_line.h; a time of 0 is now. Sets lastLineTime.
  void formatLogLine(std::uint64_t timeMilliseconds, std::int32_t level, const char* context1,
                     const char* context2, const char* context3, const char* component,
                     const char* tag, const char* secondTag, const char* message,
                     std::string& line);
  // The text and a line feed in one write. False when it was not written.
  bool writeLine(const std::string& text);

  // Rotation; called with the file's lock held. False when the size could
  // not be read (the check is then repeated with the next line); true
  // otherwise, whether a due rotation was made, left to another process
  // rotating at the same time, or failed (it is tried again at the next
  // check, not with every line). Also reads the file-size limit again.
  bool rotateIfNeeded();
  // Under the lock: rotateIfNeeded, then the shared append budget from the
  // file's size (the bytes left below the threshold; 1 MiB after a rotation
  // that could not be made). False when the size could not be read.
  bool checkSize();
  // Empties the log file in place (ftruncate on a descriptor). False when the
  // file cannot be opened.
  bool truncateFile();

  bool showsThreadId() const { return showThreadId; }
  ProcessSharedLock* getProcessLock() const { return processLock.get(); }

 private:
  // Opens (once per folder) the folder of filePath and names its entry.
  bool openFolder();
  RotationOutcome rotate();
  // writeLine, under the file's shared lock once this process's set was
  // replaced (a rotation may still run under the removed one).
  bool appendLine(const std::string& text);
  // Writes a line feed when the file does not end with one.
  void endWithLineFeed();

  std::unique_ptr<ProcessSharedLock> processLock;
  // The log's folder, opened without following links below the home; the
  // log and its rotated copies are opened relative to it.
  UniqueFd folderFd;
  std::string folderPath;
  std::string entryName;
  // RLIMIT_FSIZE as last read (at init and at every size check). While it
  // is finite, a line that would cross it is dropped rather than written
  // into SIGXFSZ.
  std::uint64_t fileSizeLimit = UINT64_MAX;
  bool showThreadId;
  std::int64_t lastRotationCheck;
  std::int64_t lastLineTime;
  // Reused for every line under the file's lock: no allocation per line.
  std::string lineBuffer;
  // The "%x %X" text of the last second formatted: lines of one second share it.
  std::int64_t stampSecond = -1;
  std::string stampText;
};

}  // namespace tavi
