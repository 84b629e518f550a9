// Operating-system version and kernel thread id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct OSVersion {
  std::int32_t major = 0, minor = 0, patch = 0;
};

// NSProcessInfo operatingSystemVersion: the numbers of uname().release
// ("6.1.0-18-amd64" gives 6.1.0); 0.0.0 when uname fails. A test hook may
// replace it (none = "does not respond").
std::optional<OSVersion> processInfoOSVersion();

// The leading "major.minor.patch" numbers of a kernel release text
// ("7.3.0-fc-v793" gives 7.3.0, "5.10" gives 5.10.0); missing numbers are 0,
// a number too large for 32 bits is clamped. Pure; exposed for tests.
OSVersion parseKernelRelease(std::string_view release);

// Gestalt 'sys1'/'sys2'/'sys3': not available on Linux (none), so log lines
// carry thread ids. A test hook may set it.
std::optional<OSVersion> gestaltSystemVersion();

// The calling thread's kernel thread id (gettid()).
std::int32_t kernelThreadId();

}  // namespace platform
