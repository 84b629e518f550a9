/*
 * Takes a snapshot of the running processes by walking the numeric folders of /proc, and matches a
 * process against a name. For each entry, runningProcesses opens the folder and reads the command
 * name and the exe link relative to that descriptor. A failed read yields an empty string, so one
 * known name is enough to keep a process. A list set through the test hooks replaces the walk.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/sandbox.h"
#include "platform/test_hooks_state.h"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isProcessId(const char* name) {
  // The loop alone would accept an empty name, as it would find no wrong character.
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The first line of a small file; empty when it cannot be read.
std::string firstLine(int folder, const char* name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link in
  // place of the file.
  int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(length));
  // Without a newline, find gives npos and substr takes everything that was read, at most 256
  // bytes.
  return std::string(text.substr(0, text.find('\n')));
}

std::string linkTarget(int folder, const char* name) {
  char buffer[4096];
  ssize_t length = ::readlinkat(folder, name, buffer, sizeof buffer);
  // readlinkat cuts a long target silently, so a completely filled buffer counts as unreadable;
  // 4095 bytes is the longest target accepted.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string executableNameFromLink(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The size is tested first because the subtraction would wrap around for a target shorter than
  // the suffix.
  if (target.size() >= kDeleted.size() &&
      target.substr(target.size() - kDeleted.size()) == kDeleted) {
    target.remove_suffix(kDeleted.size());
  }
  std::size_t slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

std::vector<RunningProcess> runningProcesses() {
  auto hooked = internal::withHooks([](internal::HookState& s) { return s.runningProcesses; });
  if (hooked) return *hooked;
  std::vector<RunningProcess> processes;
  std::unique_ptr<DIR, DirCloser> proc(::opendir(rootedPath("/proc").c_str()));
  if (!proc) return processes;
  while (struct dirent* entry = ::readdir(proc.get())) {
    if (!isProcessId(entry->d_name)) continue;
    // Opened relative to the walk's folder: a process that ends meanwhile
    // just fails these reads.
    int folder = ::openat(::dirfd(proc.get()), entry->d_name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) continue;
    RunningProcess process;
    process.pid = std::atoi(entry->d_name);
    process.commandName = firstLine(folder, "comm");
    std::string target = linkTarget(folder, "exe");
    if (!target.empty()) process.executableName = executableNameFromLink(target);
    ::close(folder);
    if (process.commandName.empty() && process.executableName.empty()) continue;
    processes.push_back(std::move(process));
  }
  return processes;
}

bool processHasBundleName(const RunningProcess& process, std::string_view name) {
  // An unreadable name is stored as an empty string, so without this test an empty query would
  // match such a process.
  if (name.empty()) return false;
  return process.commandName == name || process.executableName == name;
}

}  // namespace platform
