// Size rotation of a log file shared by several processes: the content is
// copied aside under a name that carries the time, then the file is emptied
// in place (never moved), so every process appending to it goes on writing
// at its new end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/log_paths.h"
#include "logging/log_target_default.h"
#include "logging/log_testing.h"
#include "logging/log_time.h"

namespace tavi {

namespace {

constexpr std::size_t kCopyChunk = 4096;
// Rotations within one second get " 2", " 3", ... after the time; past this
// many the rotation gives up for now (and the file goes on growing).
constexpr int kMaxRotatedNamesPerSecond = 1000;

enum class CopyResult { Copied, DestinationExists, Failed };

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reported an error (data not written).
  bool closeChecked() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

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
  Descriptor in(::open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return CopyResult::Failed;
  struct stat status {};
  if (::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) return CopyResult::Failed;
  Descriptor out(::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) {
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

bool LogTargetDefault::truncateFile() {
  stream.close();
  Descriptor file(::open(filePath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (::ftruncate(file.get(), 0) != 0) return false;
  return true;
}

bool LogTargetDefault::rotateIfNeeded() {
  std::uint64_t size = 0;
  if (!GetFileSize(filePath.c_str(), size)) return false;
  if (size < testing::rotationThreshold()) return true;

  stream.close();
  std::string stamp;
  FormatRotationTimestamp(stamp);
  bool copied = false;
  for (int sequence = 1; sequence <= kMaxRotatedNamesPerSecond; ++sequence) {
    std::string rotated = RotatedName(filePath, stamp, sequence);
    CopyResult result = CopyExclusive(filePath.c_str(), rotated.c_str());
    if (result == CopyResult::DestinationExists) continue;
    copied = result == CopyResult::Copied;
    break;
  }
  // Emptied only after a whole copy: a failed copy (full disk) keeps the lines.
  if (copied) truncateFile();
  return openStream(stream);
}

}  // namespace tavi
