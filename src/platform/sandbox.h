// Settings of the platform stand-in layer.
//
// KVX_PLATFORM_ROOT (an absolute folder) puts the layer in sandbox mode: every
// domain folder, the main bundle default and the fixed absolute paths the
// library uses live under it, and effective-user switches are simulated.
// Settings are read at every call, so a test may setenv() before use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The sandbox root, or none when KVX_PLATFORM_ROOT is unset or empty.
std::optional<std::string> sandboxRoot();

// "/tmp/tavilib.log" -> R + "/tmp/tavilib.log" in sandbox mode; unchanged
// otherwise.
std::string rootedPath(const std::string& absolutePath);
// rootedPath into `out` (`size` bytes, terminated) without allocating, for
// paths put together on every log line. False, and `out` untouched, when a
// null text is given or the result does not fit.
bool rootedPathInto(const char* absolutePath, char* out, std::size_t size);

}  // namespace platform
