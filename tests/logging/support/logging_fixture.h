// Shared helpers of the logging tests: a sandbox root with a fixed clock,
// file helpers, and the line layout the file target writes.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log_paths.h"
#include "logging/log_testing.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "support/temp_root.h"

namespace tavi_test {

// 19 December 2026, 14:35:25 UTC (tests run with TZ=UTC).
constexpr std::int64_t kDecember19 = 1797690925;

// A fresh sandbox root, the clock fixed at kDecember19 + 0.042 s, and the
// logging hooks back at their defaults afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavi_test::setClock({kDecember19, 42000});
    logs_ = root_.runnerHome() + "/Library/Logs";
  }
  void TearDown() override { tavi_test::resetLoggingHooks(); }

  const std::string& logsFolder() const { return logs_; }
  std::string inLogs(const std::string& name) const { return logs_ + "/" + name; }

  tavi_test::TempRoot root_;
  std::string logs_;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  return SplitLines(tavi_test::ReadFileText(path));
}

// The entries of a folder (no "." or ".."), sorted.
inline std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::int64_t FileSizeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

// mkdir -p of an absolute path.
inline void MakeFolder(const std::string& path) {
  platform::createDirectoryWithIntermediates(path);
}

// Writes a whole file at an absolute path (its folder must exist).
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Writes `size` bytes of whole lines ("filler ...\n") to `path`.
inline void WriteFiller(const std::string& path, std::size_t size) {
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    std::string line = "filler " + std::to_string(data.size()) + "\n";
    data += line;
  }
  data.resize(size);
  if (!data.empty()) data.back() = '\n';
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace tavi_test
