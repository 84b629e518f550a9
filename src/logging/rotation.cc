#include "logging/rotation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "foundation/unique_fd.h"
#include "logging/log_file_stream.h"
#include "logging/log_paths.h"
#include "logging/log_time.h"

namespace tavi {

namespace {

// The copy moves in large chunks: each read and write is a system call, and
// the copy is made while every writer of the file waits for its lock.
constexpr std::size_t kCopyChunk = 1 << 20;
constexpr std::size_t kFallbackChunk = 4096;  // when the large buffer cannot be had
// Rotations within one second get " 2", " 3", ... after the time; past this
// many the rotation gives up for now (and the file goes on growing).
constexpr int kMaxRotatedNamesPerSecond = 1000;
// The copy is written under this name (appended to the log's) and takes the
// rotated name only when whole.
constexpr char kPartialSuffix[] = ".rotating";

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

// Every byte of `in` from its start into `out`; false on any error. The
// number of bytes copied goes to `copied` when it is given.
bool CopyAll(int in, int out, off_t* copied = nullptr) {
  std::unique_ptr<char[]> large(new (std::nothrow) char[kCopyChunk]);
  char small[kFallbackChunk];
  char* buffer = large ? large.get() : small;
  const std::size_t size = large ? kCopyChunk : sizeof small;
  off_t offset = 0;
  for (;;) {
    const ssize_t count = ::pread(in, buffer, size, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      if (copied != nullptr) *copied = offset;
      return true;
    }
    if (!WriteFully(out, buffer, static_cast<std::size_t>(count))) return false;
    offset += count;
  }
}

// A regular file opened without following a link; O_NONBLOCK so that a FIFO
// put in the log's place never holds the caller (and the file's lock).
UniqueFd OpenRegular(int folder, const char* name, int access) {
  UniqueFd fd(::openat(folder, name, access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
  return fd;
}

// The copy is made only as a new file (never through a planted link, never
// over an earlier copy) and counts only when every byte reached it.
CopyResult CopyExclusive(const char* source, const char* destination) {
  UniqueFd in = OpenRegular(AT_FDCWD, source, O_RDONLY);
  if (!in) return CopyResult::Failed;
  UniqueFd out(::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) {
    return errno == EEXIST ? CopyResult::DestinationExists : CopyResult::Failed;
  }
  bool good = CopyAll(in.get(), out.get());
  if (!out.closeChecked()) good = false;
  if (!good) {
    // A partial copy is no copy: remove it so it is not taken for the lines.
    ::unlink(destination);
    return CopyResult::Failed;
  }
  return CopyResult::Copied;
}

// Gives the whole copy `partial` the name `rotated`, never replacing an
// entry of that name. EEXIST when one is there.
int NameWithoutReplacing(int folder, const char* partial, const char* rotated) {
  if (::renameat2(folder, partial, folder, rotated, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link, then the
  // partial name goes.
  if (::linkat(folder, partial, folder, rotated, 0) != 0) return errno;
  ::unlinkat(folder, partial, 0);
  return 0;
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

RotationOutcome RotateLogAt(int folder, const std::string& name, std::uint64_t threshold,
                            const std::function<bool()>& stillExclusive) {
  // One descriptor for the check, the copy and the emptying: they all act on
  // the file that was looked at.
  UniqueFd log = OpenRegular(folder, name.c_str(), O_RDWR);
  if (!log) return RotationOutcome::kSizeUnreadable;
  struct stat status {};
  if (::fstat(log.get(), &status) != 0) return RotationOutcome::kSizeUnreadable;
  if (static_cast<std::uint64_t>(status.st_size) < threshold) return RotationOutcome::kNotDue;
  // Two rotations never overlap, even when the semaphore set was removed
  // under a holder: the one that finds the file locked leaves it to the
  // other (waiting could hang on a lock any user may take).
  if (::flock(log.get(), LOCK_EX | LOCK_NB) != 0) return RotationOutcome::kBusy;
  if (::fstat(log.get(), &status) != 0) return RotationOutcome::kSizeUnreadable;
  if (static_cast<std::uint64_t>(status.st_size) < threshold) return RotationOutcome::kNotDue;
  // A copy larger than the process may write would end in SIGXFSZ (or a
  // cut copy): not tried.
  if (static_cast<std::uint64_t>(status.st_size) > FileSizeLimit()) return RotationOutcome::kFailed;

  // A crash during an earlier copy left a partial one: it goes first.
  const std::string partial = name + kPartialSuffix;
  ::unlinkat(folder, partial.c_str(), 0);
  UniqueFd out(::openat(folder, partial.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return RotationOutcome::kFailed;
  off_t copied = 0;
  bool good = CopyAll(log.get(), out.get(), &copied);
  if (!out.closeChecked()) good = false;
  if (!good) {
    ::unlinkat(folder, partial.c_str(), 0);
    return RotationOutcome::kFailed;
  }
  // Lines appended during the copy by a writer outside this lock (its set was
  // removed and made anew) would be lost by the emptying: the rotation is
  // then left for later.
  if (::fstat(log.get(), &status) != 0 || status.st_size != copied) {
    ::unlinkat(folder, partial.c_str(), 0);
    return RotationOutcome::kBusy;
  }
  std::string stamp;
  FormatRotationTimestamp(stamp);
  for (int sequence = 1; sequence <= kMaxRotatedNamesPerSecond; ++sequence) {
    const std::string rotated = RotatedName(name, stamp, sequence);
    const int result = NameWithoutReplacing(folder, partial.c_str(), rotated.c_str());
    if (result == EEXIST) continue;
    if (result != 0) break;
    // Emptied only after a whole copy stands under its name: a failed copy
    // (full disk) keeps the lines. The same tests once more, right before.
    if (::fstat(log.get(), &status) != 0 || status.st_size != copied ||
        (stillExclusive && !stillExclusive())) {
      ::unlinkat(folder, rotated.c_str(), 0);
      return RotationOutcome::kBusy;
    }
    return ::ftruncate(log.get(), 0) == 0 ? RotationOutcome::kRotated : RotationOutcome::kFailed;
  }
  ::unlinkat(folder, partial.c_str(), 0);
  return RotationOutcome::kFailed;
}

bool TruncateInPlace(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return ::ftruncate(file.get(), 0) == 0;
}

}  // namespace tavi
