// The private platform root of a benchmark process: every folder the library
// touches is redirected into a fresh temporary folder, so a benchmark writes
// nowhere else.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavi_bench {

enum class BenchUser {
  kNone,         // no console user is set
  kConsoleUser,  // "bench", with this process's uid, is the console user
};

// Makes "$TMPDIR/<stem>-XXXXXX" (/tmp without TMPDIR) and points
// KVX_PLATFORM_ROOT at it. With kConsoleUser the console user's home
// <root>/Users/bench exists too. False when the folder cannot be made.
inline bool MakeBenchRoot(std::string& root, BenchUser user = BenchUser::kNone,
                          const char* stem = "tavi-bench") {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + stem +
                     "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return false;
  root = path;
  ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
  if (user == BenchUser::kConsoleUser) {
    ::setenv("KVX_PLATFORM_CONSOLE_USER", ("bench:" + std::to_string(::geteuid())).c_str(), 1);
    std::error_code ignored;
    std::filesystem::create_directories(root + "/Users/bench", ignored);
  }
  return true;
}

// Removes the root with everything in it and the settings MakeBenchRoot set.
inline void RemoveBenchRoot(const std::string& root) {
  std::error_code ignored;
  if (!root.empty()) std::filesystem::remove_all(root, ignored);
  ::unsetenv("KVX_PLATFORM_ROOT");
  ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
}

}  // namespace tavi_bench
