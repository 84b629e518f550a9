#include "logging/log_file_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavi {

namespace {

// The log folder may belong to another user than this process (root writes
// into the console user's Library/Logs): a link planted at the path is never
// followed, and a FIFO or device is never written (O_NONBLOCK keeps the open
// of a FIFO from hanging until the regular-file test refuses it).
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

}  // namespace

std::uint64_t FileSizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool LogFileStream::openForAppend(const char* path, bool* created) {
  return openForAppendAt(AT_FDCWD, path, created);
}

bool LogFileStream::openForAppendAt(int folder, const char* name, bool* created) {
  close();
  if (created != nullptr) *created = false;
  if (name == nullptr || *name == '\0') return false;
  bool isNew = false;
  int fd = ::openat(folder, name, kOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::openat(folder, name, kOpenFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      isNew = true;
    } else if (errno == EEXIST) {
      fd = ::openat(folder, name, kOpenFlags);  // another process made it in the meantime
    }
  }
  UniqueFd opened(fd);
  if (!opened) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = std::move(opened);
  failed_ = false;
  if (created != nullptr) *created = isNew;
  return true;
}

void LogFileStream::adopt(int fd) {
  fd_.reset(fd);
  failed_ = false;
}

void LogFileStream::close() {
  fd_.reset();
  failed_ = false;
}

bool LogFileStream::writeAll(const char* data, std::size_t size) {
  if (!fd_) return false;
  while (size > 0) {
    ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace tavi
