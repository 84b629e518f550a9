#include "logging/rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/unique_fd.h"
#include "logging/log_paths.h"
#include "logging/log_time.h"

namespace tavi {

namespace {

constexpr std::size_t kCopyChunk = 4096;
// Rotations within one second get " 2", " 3", ... after the time; past this
// many the rotation gives up for now (and the file goes on growing).
constexpr int kMaxRotatedNamesPerSecond = 1000;

enum class CopyResult { Copied, DestinationExists, Failed };

bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The copy is made only as a new file (never through a planted link, never
// over an earlier copy) and counts only when every byte reached it.
CopyResult CopyExclusive(const char* source, const char* destination) {
  // O_NONBLOCK: a FIFO put in the log's place must not hold the caller (and
  // the file's lock) for ever; only a regular file is copied.
  UniqueFd in(::open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) return CopyResult::Failed;
  struct stat status {};
  if (::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) return CopyResult::Failed;
  UniqueFd out(::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) {
    return errno == EEXIST ? CopyResult::DestinationExists : CopyResult::Failed;
  }
  char buffer[kCopyChunk];
  bool good = true;
  for (;;) {
    ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      good = false;
      break;
    }
    if (count == 0) break;
    if (!WriteFully(out.get(), buffer, static_cast<std::size_t>(count))) {
      good = false;
      break;
    }
  }
  if (!out.closeChecked()) good = false;
  if (!good) {
    // A partial copy is no copy: remove it so it is not taken for the lines.
    ::unlink(destination);
    return CopyResult::Failed;
  }
  return CopyResult::Copied;
}

// <path without extension> <time>[ <sequence>].<extension>
std::string RotatedName(const std::string& path, const std::string& stamp, int sequence) {
  std::string copy = path;
  DeletePathExtension(copy);
  copy += ' ';
  copy += stamp;
  if (sequence > 1) {
    copy += ' ';
    copy += std::to_string(sequence);
  }
  std::string extension;
  // A log without extension gives a copy without one (no trailing ".").
  if (GetPathExtension(path.c_str(), extension) && !extension.empty()) {
    AppendPathExtension(copy, extension.c_str());
  }
  return copy;
}

}  // namespace

void MakeRotatedFileName(std::string& path) {
  std::string stamp;
  FormatRotationTimestamp(stamp);
  path = RotatedName(path, stamp, 1);
}

bool CopyFileContents(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return false;
  return CopyExclusive(source, destination) == CopyResult::Copied;
}

bool CopyAsideForRotation(const std::string& path) {
  std::string stamp;
  FormatRotationTimestamp(stamp);
  for (int sequence = 1; sequence <= kMaxRotatedNamesPerSecond; ++sequence) {
    std::string rotated = RotatedName(path, stamp, sequence);
    CopyResult result = CopyExclusive(path.c_str(), rotated.c_str());
    if (result == CopyResult::DestinationExists) continue;
    return result == CopyResult::Copied;
  }
  return false;
}

bool TruncateInPlace(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return ::ftruncate(file.get(), 0) == 0;
}

}  // namespace tavi
