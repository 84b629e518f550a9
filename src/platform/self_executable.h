// The running executable's path as the kernel reports it, shared by the
// layer's files; no test hook applies here.
#pragma once

#include <optional>
#include <string>

namespace platform::internal {

// readlink("/proc/self/exe") without a size limit; none when it fails.
std::optional<std::string> selfExecutablePath();

}  // namespace platform::internal
