// Operating-system version and kernel thread id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct OSVersion {
  std::int32_t major = 0, minor = 0, patch = 0;
};

// NSProcessInfo operatingSystemVersion, asked after respondsToSelector:.
struct ProcessInfoVersion {
  // False: the selector is not answered (never on Linux; a test hook may say so).
  bool responds = true;
  // The numbers of uname().release ("6.1.0-18-amd64" gives 6.1.0); none when
  // the shared object is unavailable (uname failed).
  std::optional<OSVersion> version;
};
ProcessInfoVersion processInfoOSVersion();

// uname().machine ("x86_64", "i686", "armv7l"); none when uname fails.
std::optional<std::string> machineName();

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
