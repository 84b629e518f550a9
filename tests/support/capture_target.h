// CaptureTarget: a log target that keeps its formatted lines in memory, so a
// test can read what a subsystem logged through the channel registry.
// Header-only (the test support library links only the platform layer).
//
//   tavi_test::CaptureTarget capture("TAVILIB_DISPATCH_CLIENT");
//   tavi::LogTargetRegistry::getInstance()->addTarget(&capture);
//   ... code under test logs ...
//   EXPECT_THAT(capture.messages(), Contains("..."));
//   tavi::LogTargetRegistry::getInstance()->removeTarget(&capture);
//
// Thread-safe. The target must be removed from the registry before it is
// destroyed. Construct it under a tavi_test::TempRoot: like every target it
// looks for marker files (and makes the logs folder) when it is built.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log_file_stream.h"
#include "logging/log_target_base.h"

namespace tavi_test {

class CaptureTarget : public tavi::LogTargetBase {
 public:
  struct Line {
    std::int32_t level = 0;
    std::string component;
    std::string tag;
    std::string secondTag;
    std::string message;  // formatted, cut at 4094 characters like a file line
  };

  // Listed under `channel`; `level` 0 keeps every line.
  explicit CaptureTarget(const char* channel, std::int32_t level = 0) {
    setName(channel);
    this->level = level;
  }

  bool openStream(tavi::LogFileStream&) override { return true; }
  bool init() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++inits_;
    opened = true;
    return true;
  }
  bool close() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++closes_;
    opened = false;
    return true;
  }
  [[gnu::format(printf, 9, 0)]] bool write(std::int32_t lineLevel, const char*, const char*,
                                           const char*, const char* component, const char* tag,
                                           const char* secondTag, const char* format,
                                           va_list arguments, std::uint64_t) override {
    if (level > lineLevel || format == nullptr) return true;
    char buffer[4096];
    buffer[0] = '\0';
    va_list copy;
    va_copy(copy, arguments);
    if (std::vsnprintf(buffer, sizeof buffer - 1, format, copy) < 0) buffer[0] = '\0';
    va_end(copy);
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(Line{lineLevel, component ? component : "", tag ? tag : "",
                          secondTag ? secondTag : "", buffer});
    return true;
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> result;
    for (const Line& line : lines_) result.push_back(line.message);
    return result;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }
  int inits() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return inits_;
  }
  int closes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int inits_ = 0;
  int closes_ = 0;
};

}  // namespace tavi_test
