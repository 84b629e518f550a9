// The PCF client's error lines, written through the logging service with
// the component "PCFClient" at its error level.
//
// The logging service's getter takes the service lifecycle lock, which comes
// before "/PcfClientSemaphore" in the lock order (CONTRIBUTING.md). So a line
// reported while the thread is inside a RetryingSemaphoreLock is kept and
// written when that guard ends (PcfDeferredLines), once however often it was
// reported meanwhile; a line reported outside one is written at once.
//
// Threads: any; what is kept belongs to the reporting thread. Never throws:
// a line that cannot be kept (no memory) is dropped.
#pragma once

inline constexpr char kPcfLogComponent[] = "PCFClient";

[[gnu::format(printf, 1, 2)]] void PcfLogError(const char* format, ...) noexcept;

// The span of one guard: lines reported on this thread meanwhile are kept,
// and written when the outermost span ends.
class PcfDeferredLines {
 public:
  PcfDeferredLines() noexcept;
  ~PcfDeferredLines() { end(); }
  PcfDeferredLines(const PcfDeferredLines&) = delete;
  PcfDeferredLines& operator=(const PcfDeferredLines&) = delete;

  // Ends the span now (later calls do nothing).
  void end() noexcept;

 private:
  bool open_ = true;
};
