#include "support/fuzz_root.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tavi_fuzz {

namespace {

std::string& RootPath() {
  static std::string root;
  return root;
}

void RemoveRoot() {
  // FTW_DEPTH hands over a folder after its contents, so remove finds it empty; FTW_PHYS removes
  // links instead of following them.
  nftw(
      RootPath().c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

std::string Prepare() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/tavi-fuzz-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  // RootPath is first used here, ahead of atexit: exit works in reverse order, so the string still
  // exists when RemoveRoot reads it.
  RootPath() = folder;
  std::atexit(RemoveRoot);
  ::setenv("KVX_PLATFORM_ROOT", folder.c_str(), 1);
  ::setenv("KVX_PLATFORM_CONSOLE_USER", ("fuzz:" + std::to_string(::geteuid())).c_str(), 1);
  MakeFolders(folder + "/Users/fuzz/Library/Logs");
  MakeFolders(folder + "/Applications/Host.app");
  return folder + "/Applications/dispatchtable.xml";
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) std::abort();
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

}  // namespace

const std::string& TablePath() {
  static const std::string path = Prepare();
  return path;
}

void WriteTable(const std::uint8_t* data, std::size_t size) { WriteFile(TablePath(), data, size); }

std::string WriteRootedFile(const std::string& relative, const std::uint8_t* data,
                            std::size_t size) {
  TablePath();  // the root, made on first use
  const std::string path = RootPath() + "/" + relative;
  MakeFolders(path.substr(0, path.rfind('/')));
  WriteFile(path, data, size);
  return path;
}

}  // namespace tavi_fuzz
