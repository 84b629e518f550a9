// LogFileStream: the open log file of a target, one POSIX descriptor opened
// for appending. A line goes out in one write(2) of the whole line, so lines
// of several processes never mix and nothing waits in a buffer ("flush" is a
// no-op). Not thread-safe: its target uses it under the file's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/unique_fd.h"

namespace tavi {

// The process's file-size limit (RLIMIT_FSIZE) in bytes; UINT64_MAX when
// there is none. A write past it raises SIGXFSZ, which kills the host.
std::uint64_t FileSizeLimit();

class LogFileStream {
 public:
  LogFileStream() = default;
  ~LogFileStream() { close(); }
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Opens `path` for appending with O_NOFOLLOW, creating it when missing
  // (mode 0666 set on the descriptor for a new file). Anything but a regular
  // file is refused. `created` (may be null) tells whether the file was new.
  // False on failure; the stream is then closed.
  bool openForAppend(const char* path, bool* created);
  // The same for the entry `name` of the open folder `folder` (openat): the
  // folder's own path is not looked at again.
  bool openForAppendAt(int folder, const char* name, bool* created);
  // Takes over an open descriptor (closing the previous one).
  void adopt(int fd);
  void close();

  bool isOpen() const { return static_cast<bool>(fd_); }
  // "Neither fail nor bad": open, and no write has failed since the opening.
  bool good() const { return isOpen() && !failed_; }
  int fd() const { return fd_.get(); }

  // Writes all `size` bytes in one write(2) (retrying on EINTR and finishing a
  // short write). False, and the stream marked failed, when it cannot.
  bool writeAll(const char* data, std::size_t size);

 private:
  UniqueFd fd_;
  bool failed_ = false;
};

}  // namespace tavi
