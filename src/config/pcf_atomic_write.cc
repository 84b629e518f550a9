#include "config/pcf_atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "foundation/unique_fd.h"

namespace tavi::config {

namespace {

constexpr int kNameAttempts = 16;

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Unlinks the temporary unless it was renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  const std::string& path() const { return path_; }
  // An empty path tells the destructor that there is nothing left to unlink.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

std::string FolderOf(const std::string& path) {
  // "x/a.xml" gives "x", "/a.xml" gives "/" and "a.xml" gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string suffix(16, '0');
  for (char& c : suffix) {
    c = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return suffix;
}

// A new temporary beside the target, created exclusively with 0666 (the
// umask applies, as for "wb").
int CreateTemporary(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = folder + "/" + kCommitTemporaryPrefix + std::to_string(::getpid()) + "-" +
           RandomSuffix();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a name collision is retried; other errors come back at once as a negative descriptor.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

PcfResult WriteTextToFile(int fd, std::string_view text) {
  if (fd < 0 || text.empty()) return PcfResult::kOpenFailed;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A signal that arrives before any byte was written is no failure; after a partial write the
    // loop goes on with the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return PcfResult::kWriteFailed;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return PcfResult::kSuccess;
}

void RemoveLeftoverTemporaries(const std::string& folder) {
  std::unique_ptr<DIR, CloseDirectory> directory(::opendir(folder.c_str()));
  if (!directory) return;
  const std::string prefix = kCommitTemporaryPrefix;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    // A temporary a live process may still be writing stays.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink((folder + "/" + name).c_str());
    }
  }
}

PcfResult WriteFileAtomically(const std::string& path, std::string_view text) {
  if (path.empty()) return PcfResult::kWriteFailed;
  const std::string folder = FolderOf(path);
  RemoveLeftoverTemporaries(folder);

  struct stat old {};
  // lstat does not follow a link, so a link at the path passes on no mode or owner, and the rename
  // replaces the link itself.
  const bool hadFile = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string temporaryPath;
  UniqueFd fd(CreateTemporary(folder, temporaryPath));
  if (fd.get() < 0) return PcfResult::kWriteFailed;
  TemporaryName temporary(temporaryPath);

  if (hadFile) {
    // Owner first: a change of owner clears set-id bits that the mode restores.
    if (::geteuid() == 0 && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      return PcfResult::kWriteFailed;
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return PcfResult::kWriteFailed;
  }
  if (WriteTextToFile(fd.get(), text) != PcfResult::kSuccess) return PcfResult::kWriteFailed;
  // Flushed before the rename, or a crash could leave the target's name on data that never reached
  // the disk.
  if (::fsync(fd.get()) != 0 || !fd.closeChecked()) return PcfResult::kWriteFailed;
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return PcfResult::kWriteFailed;
  temporary.keep();
  return SyncFolder(folder) ? PcfResult::kSuccess : PcfResult::kWriteFailed;
}

}  // namespace tavi::config
