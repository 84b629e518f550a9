#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

bool isDirectoryAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryLevels(const std::string& path, std::size_t existing, unsigned int mode) {
  if (path.empty()) return false;
  // Walk the prefixes ending before each "/" past `existing`, then the whole
  // path.
  std::size_t pos = existing < path.size() ? existing : path.size();
  for (;;) {
    std::size_t slash = path.find('/', pos);
    std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    // "/a//b" with existing 0 gives "", "/a", "/a/" and "/a//b". The first and third are skipped,
    // and the size test also keeps back() off an empty string.
    if (prefix.size() > existing && prefix.back() != '/') {
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0) {
        // Another process may make the level between stat() and mkdir(), so EEXIST is accepted
        // when a folder now stands there.
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 &&
                 !(errno == EEXIST && isDirectoryAt(prefix))) {
        return false;
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return isDirectoryAt(path);
}

bool createDirectoryWithIntermediates(const std::string& path) {
  return createDirectoryLevels(path, 0, 0777);
}

bool fileExists(const std::string& path, bool* isDirectory) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (isDirectory != nullptr) *isDirectory = exists && S_ISDIR(st.st_mode);
  return exists;
}

std::int64_t readFully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, buffer + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<std::int64_t>(done);
}

bool readRegularFile(const std::string& path, std::string& bytes, std::size_t limit) {
  bytes.clear();
  // One open, then the status of what was opened: O_NONBLOCK keeps a FIFO
  // (or a device) at the path from holding the caller in open().
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > limit) {
    return false;
  }
  // Room for the size the file has now and one byte more, so that the end
  // of the file is met by the second read; a file that grew meanwhile is
  // read on, as long as it stays within the limit.
  std::string data(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    const std::int64_t count = readFully(fd.get(), data.data() + done, data.size() - done);
    if (count < 0) return false;
    done += static_cast<std::size_t>(count);
    if (done < data.size()) break;  // the end of the file
    if (done > limit) return false;
    data.resize(std::min(limit + 1, done + std::max<std::size_t>(done, 16384)));
  }
  data.resize(done);
  bytes = std::move(data);
  return true;
}

std::optional<std::uint64_t> itemFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
