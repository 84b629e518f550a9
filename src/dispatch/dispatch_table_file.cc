#include "dispatch/dispatch_table_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <limits>

#include "foundation/xml_text.h"
#include "platform/files.h"

namespace {

constexpr time_t kWholeSecondSettling = 2;

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool operator==(const DispatchTableFileIdentity& a, const DispatchTableFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

timespec FileClockNow() {
  timespec now = {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool IsSettledIdentity(const DispatchTableFileIdentity& identity, const timespec& before) {
  const timespec& changed = identity.changed;
  if (changed.tv_nsec == 0) return before.tv_sec >= changed.tv_sec + kWholeSecondSettling;
  return Before(changed, before);
}

DispatchTableFileIdentity IdentityOf(const struct stat& status) {
  DispatchTableFileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  identity.changed = status.st_ctim;
  return identity;
}

bool DispatchTableFile::open(const char* path) {
  fd_.reset(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_) return false;
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    fd_.reset();
    return false;
  }
  identity_ = IdentityOf(status);
  return true;
}

std::int64_t DispatchTableFile::readAll(TextBuffer& text) {
  text.reset();
  if (!fd_) return -1;
  // The whole 64-bit size counts: a size that cannot be allocated is refused
  // rather than cut to fewer bytes.
  if (static_cast<std::uint64_t>(identity_.size) >=
      std::numeric_limits<std::size_t>::max() - kXmlParserPadding) {
    return -1;
  }
  // No genuine table comes near the bound every whole-file read keeps.
  if (static_cast<std::uint64_t>(identity_.size) > platform::kWholeFileLimit) return -1;
  const std::size_t size = static_cast<std::size_t>(identity_.size);
  text.reset(static_cast<char*>(std::calloc(size + kXmlParserPadding, 1)));
  if (!text) return -1;
  // Exactly the size of the identity: the bytes checked are those of the
  // file whose identity is kept with them.
  const std::int64_t done = platform::readFully(fd_.get(), text.get(), size);
  return done < 0 ? 0 : done;
}
