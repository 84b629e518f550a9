#include "analytics/os_facts.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

bool GetOSVersion(OSVersion& version) {
  platform::ProcessInfoVersion processInfo = platform::processInfoOSVersion();
  if (processInfo.responds) {
    // An unavailable source is a failure, not version 0.0.0.
    if (!processInfo.version) return false;
    version = *processInfo.version;
    return true;
  }
  std::optional<OSVersion> system = platform::gestaltSystemVersion();
  if (!system) return false;
  version = *system;
  return true;
}

bool FormatOSVersionString(const OSVersion& version, std::string& text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Mac OS %" PRId32 ".%" PRId32 ".%" PRId32, version.major,
                version.minor, version.patch);
  text = buffer;
  return true;
}

bool GetOSBitness(std::int32_t& bits) {
  std::optional<std::string> machine = platform::machineName();
  if (!machine) return false;
  bits = BitnessForMachine(*machine);
  return true;
}

std::int32_t BitnessForMachine(std::string_view machine) {
  // i386, i486, i586, i686.
  if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
      machine.substr(2) == "86") {
    return 32;
  }
  // armv7l, armv6l, armv8l (32-bit mode), armv5tel, arm; not arm64.
  if (machine.substr(0, 3) == "arm" && machine.find("64") == std::string_view::npos) return 32;
  for (std::string_view name : {"x86", "mips", "mipsel", "ppc", "ppcle", "powerpc", "s390",
                                "sparc", "m68k", "parisc", "hppa", "riscv32", "sh4", "or1k",
                                "csky", "xtensa", "microblaze"}) {
    if (machine == name) return 32;
  }
  return 64;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
