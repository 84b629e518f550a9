#include "config/pcf_mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/pcf_atomic_write.h"
#include "foundation/unique_fd.h"

namespace tavi::config {

PcfResult WriteMirrorFile(const std::string& path, std::string_view text) {
  // O_NONBLOCK: opening a FIFO for writing must not wait for a reader; the
  // entry is refused below anyway.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? PcfResult::kSuccess : PcfResult::kWriteFailed;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return PcfResult::kWriteFailed;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return PcfResult::kWriteFailed;
  // Emptied only after the type check, so an entry that is refused keeps its contents; O_TRUNC in
  // the open would act too early.
  if (::ftruncate(fd.get(), 0) != 0) return PcfResult::kWriteFailed;
  if (WriteTextToFile(fd.get(), text) != PcfResult::kSuccess) return PcfResult::kWriteFailed;
  return fd.closeChecked() ? PcfResult::kSuccess : PcfResult::kWriteFailed;
}

}  // namespace tavi::config
