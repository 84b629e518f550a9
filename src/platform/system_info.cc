/*
 * Answers version, machine and thread-id questions from the kernel, with the test hooks consulted
 * first for all but the thread id. The version path runs from uname() through
 * parseKernelRelease(), which reads digits by hand and stops quietly at the first thing that is
 * not a number or a dot.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <limits>

#include "platform/test_hooks_state.h"

namespace platform {

OSVersion parseKernelRelease(std::string_view release) {
  std::int32_t numbers[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // "5.10" ends here on the third round, leaving patch at 0.
      if (pos >= release.size() || release[pos] != '.') break;
      ++pos;
    }
    std::size_t start = pos;
    std::int64_t value = 0;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
      value = value * 10 + (release[pos] - '0');
      // Clamping after every digit keeps value at or below 2147483647, so the next multiplication
      // by ten cannot overflow 64 bits however long the digit run is.
      if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
      }
      ++pos;
    }
    // A dot with no digit after it ends the parse: "6.x" gives 6.0.0.
    if (pos == start) break;
    numbers[i] = static_cast<std::int32_t>(value);
  }
  return OSVersion{numbers[0], numbers[1], numbers[2]};
}

namespace {

// uname(), unless a test hook makes it fail.
bool readKernelIdentification(struct utsname& names) {
  if (internal::withHooks([](internal::HookState& s) { return s.kernelIdentificationFails; })) {
    return false;
  }
  return ::uname(&names) == 0;
}

}  // namespace

ProcessInfoVersion processInfoOSVersion() {
  bool hooked = false;
  std::optional<OSVersion> version;
  internal::withHooks([&](internal::HookState& s) {
    hooked = s.osVersionsSet;
    version = s.processInfoVersion;
  });
  // Replaced versions win before uname() is tried, so kernelIdentificationFails has no effect on
  // them.
  if (hooked) return ProcessInfoVersion{version.has_value(), version};
  struct utsname names {};
  if (!readKernelIdentification(names)) return ProcessInfoVersion{true, std::nullopt};
  return ProcessInfoVersion{true, parseKernelRelease(names.release)};
}

std::optional<std::string> machineName() {
  struct utsname names {};
  if (!readKernelIdentification(names)) return std::nullopt;
  return std::string(names.machine);
}

std::optional<OSVersion> gestaltSystemVersion() {
  return internal::withHooks([](internal::HookState& s) -> std::optional<OSVersion> {
    if (!s.osVersionsSet) return std::nullopt;
    return s.gestaltVersion;
  });
}

std::int32_t kernelThreadId() { return static_cast<std::int32_t>(::gettid()); }

}  // namespace platform
