#include "config/pcf_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tavi/services.h"

namespace {

constexpr int kErrorLevel = 2;  // the logging service's "error"

thread_local int tOpenSpans = 0;
thread_local std::vector<std::string> tKept;

void Write(const char* text) noexcept {
  KVXLoggingServiceLog(nullptr, kPcfLogComponent, kErrorLevel, nullptr, "%s", text);
}

}  // namespace

void PcfLogError(const char* format, ...) noexcept {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (tOpenSpans == 0) {
    Write(text);
    return;
  }
  try {
    if (std::find(tKept.begin(), tKept.end(), text) == tKept.end()) tKept.emplace_back(text);
  } catch (...) {
    // No memory to keep it: the line is dropped, as logging never fails.
  }
}

PcfDeferredLines::PcfDeferredLines() noexcept { ++tOpenSpans; }

void PcfDeferredLines::end() noexcept {
  if (!open_) return;
  open_ = false;
  if (--tOpenSpans > 0) return;
  std::vector<std::string> lines;
  lines.swap(tKept);
  for (const std::string& line : lines) Write(line.c_str());
}
