// A fresh sandbox root per test: sets KVX_PLATFORM_ROOT (and optionally
// KVX_PLATFORM_CONSOLE_USER), makes the runner's home under it, clears the
// proxy and locale variables, and on destruction removes the tree, the named
// semaphores opened under it, unsets the variables and resets the platform
// test hooks.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavi_test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return root_; }
  // root + relative ("a/b" -> R/a/b).
  std::string at(const std::string& relative) const;

  // Names a console user "name:uid" and makes R/Users/<name>; returns the home.
  std::string setConsoleUser(const std::string& name, uid_t uid);
  void clearConsoleUser();

  // R/Users/<name> for the user the layer resolves for the effective id.
  std::string runnerHome() const;

  // mkdir -p R/<relative>; returns the absolute path.
  std::string makeDir(const std::string& relative) const;
  // Writes a file (folders made); returns the absolute path.
  std::string writeFile(const std::string& relative, const std::string& content) const;

 private:
  std::string root_;
};

// Reads a whole file ("" when missing).
std::string ReadFileText(const std::string& path);
// rm -rf.
void RemoveTree(const std::string& path);

}  // namespace tavi_test
