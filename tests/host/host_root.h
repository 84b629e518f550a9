// A temporary root for the host tests, made with the C library alone: these
// programs link libtavi.so and nothing of the test-support archive. It sets
// KVX_PLATFORM_ROOT and the console user "host" (home R/Users/host, with the
// maker's folder that a host's installer makes), and on destruction unlinks
// the named semaphores made under it (the library never unlinks them),
// clears the settings and removes the tree.
#pragma once

#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavi_host_test {

class HostRoot {
 public:
  HostRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-host-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return;
    root_ = templ;
    home_ = root_ + "/Users/host";
    ::setenv("KVX_PLATFORM_ROOT", root_.c_str(), 1);
    ::setenv("KVX_PLATFORM_CONSOLE_USER", ("host:" + std::to_string(::geteuid())).c_str(), 1);
    std::filesystem::create_directories(home_ + "/Library/Application Support/Velmo");
  }
  ~HostRoot() {
    if (root_.empty()) return;
    // Named semaphores carry the root's ".<dev>.<ino>" suffix; the queue's
    // also the queue user's uid before it (the console user "host").
    struct stat status {};
    if (::stat(root_.c_str(), &status) == 0) {
      const std::string suffix =
          "." + std::to_string(status.st_dev) + "." + std::to_string(status.st_ino);
      const std::string user = "." + std::to_string(::geteuid());
      for (const std::string& name :
           {"/AnalyticsInstanceSemaphore" + user, "/AnalyticsQueueSemaphore" + user,
            std::string("/PcfClientSemaphore")}) {
        ::sem_unlink((name + suffix).c_str());
      }
    }
    ::unsetenv("KVX_PLATFORM_ROOT");
    ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  HostRoot(const HostRoot&) = delete;
  HostRoot& operator=(const HostRoot&) = delete;

  bool made() const { return !root_.empty(); }
  const std::string& path() const { return root_; }
  const std::string& home() const { return home_; }

 private:
  std::string root_;
  std::string home_;
};

}  // namespace tavi_host_test
