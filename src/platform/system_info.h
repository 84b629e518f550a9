// Operating-system version and kernel thread id.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct OSVersion {
  std::int32_t major = 0, minor = 0, patch = 0;
};

// NSProcessInfo operatingSystemVersion: the numbers of uname().release
// ("6.1.0-18-amd64" gives 6.1.0); 0.0.0 when uname fails. A test hook may
// replace it (none = "does not respond").
std::optional<OSVersion> processInfoOSVersion();

// Gestalt 'sys1'/'sys2'/'sys3': not available on Linux (none), so log lines
// carry thread ids. A test hook may set it.
std::optional<OSVersion> gestaltSystemVersion();

// The calling thread's kernel thread id (gettid()).
std::int32_t kernelThreadId();

}  // namespace platform
