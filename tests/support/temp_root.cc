#include "support/temp_root.h"

#include <dirent.h>
#include <semaphore.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/testing.h"
#include "platform/users.h"

namespace tavi_test {
namespace {

// Settings from the developer's shell that could change a test's result. They are unset and not
// put back when the root goes.
const char* const kClearedVariables[] = {
    "KVX_PLATFORM_CONSOLE_USER", "http_proxy", "https_proxy", "all_proxy", "no_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "LANGUAGE", "LC_MESSAGES",
    "LANG", "KVXLogLevel", "KVXLogFormat", "KVXDispatchPublicKey"};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero tells nftw to go on, so one entry that cannot be removed does not stop the rest.
  return 0;
}

// Named semaphores are never unlinked by the library and outlive the root;
// the ones opened under a root carry its ".<dev>.<ino>" suffix, so they are
// removed when it goes, before a later root can reuse the inode, and when a
// root is made, for those a killed run left.
void RemoveSandboxSemaphores(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return;
  std::string suffix = "." + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
                       std::to_string(static_cast<unsigned long long>(info.st_ino));
  DIR* folder = ::opendir("/dev/shm");
  if (folder == nullptr) return;
  while (struct dirent* entry = ::readdir(folder)) {
    std::string file = entry->d_name;
    // With the suffix ".5.77", "sem.lock.5.77" passes and is unlinked as "/lock.5.77". The length
    // test asks for at least one character between "sem." and the suffix.
    if (file.rfind("sem.", 0) != 0 || file.size() <= suffix.size() + 4) continue;
    if (file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    ::sem_unlink(("/" + file.substr(4)).c_str());
  }
  ::closedir(folder);
}

}  // namespace

// FTW_DEPTH visits a folder after its contents, since remove needs it empty. FTW_PHYS keeps the
// walk from following symbolic links out of the tree.
void RemoveTree(const std::string& path) {
  ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TempRoot::TempRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  // A run killed before its teardown leaves its semaphores behind; one of an
  // earlier root whose inode this root now has would be taken for this
  // root's own.
  RemoveSandboxSemaphores(root_);
  for (const char* name : kClearedVariables) ::unsetenv(name);
  ::setenv("KVX_PLATFORM_ROOT", root_.c_str(), 1);
  tavi_test::reset();
  platform::createDirectoryWithIntermediates(runnerHome());
}

TempRoot::~TempRoot() {
  tavi_test::reset();
  ::unsetenv("KVX_PLATFORM_ROOT");
  ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
  // Must come before RemoveTree: the suffix is built from the device and inode of the root, which
  // stat can read only while the folder exists.
  RemoveSandboxSemaphores(root_);
  RemoveTree(root_);
}

std::string TempRoot::at(const std::string& relative) const { return root_ + "/" + relative; }

std::string TempRoot::setConsoleUser(const std::string& name, uid_t uid) {
  std::string value = name + ":" + std::to_string(uid);
  ::setenv("KVX_PLATFORM_CONSOLE_USER", value.c_str(), 1);
  return makeDir("Users/" + name);
}

void TempRoot::clearConsoleUser() { ::unsetenv("KVX_PLATFORM_CONSOLE_USER"); }

std::string TempRoot::runnerHome() const {
  // Depends on KVX_PLATFORM_ROOT being set already; the fallback covers an effective user for whom
  // no home is found.
  return platform::homeFolderOf(platform::effectiveUserId()).value_or(root_ + "/Users/unknown");
}

std::string TempRoot::makeDir(const std::string& relative) const {
  std::string path = at(relative);
  platform::createDirectoryWithIntermediates(path);
  return path;
}

std::string TempRoot::writeFile(const std::string& relative, const std::string& content) const {
  std::string path = at(relative);
  // at() puts a slash after the root, so one is always found, even for a plain file name.
  auto slash = path.rfind('/');
  platform::createDirectoryWithIntermediates(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path;
}

}  // namespace tavi_test
