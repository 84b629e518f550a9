// The operating system's version and bitness, and the text events report
// them with. Members of the PlatformInfo family (user_folders.h states its
// rules); any thread, no state, no logging. The sources are platform's
// (platform/system_info.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_info.h"

namespace velmo::qel::analytics {

// Major, minor and patch numbers of the operating system.
using OSVersion = ::platform::OSVersion;

inline namespace PlatformInfo {

// The operating system's version: the process-information source when it
// answers, else the system-version source. False when the source that
// answers has no version to give.
bool GetOSVersion(OSVersion& version);

// "Mac OS " and major.minor.patch (the patch always written). Always true.
bool FormatOSVersionString(const OSVersion& version, std::string& text);

// 32 or 64 for the kernel's machine name (BitnessForMachine). False when the
// kernel identification cannot be read.
bool GetOSBitness(std::int32_t& bits);

// 32 for the names of 32-bit machines (i386 to i686, x86, arm without "64"
// such as armv7l, mips, mipsel, ppc, s390, sparc and a few more); 64 for any
// other name. Pure.
std::int32_t BitnessForMachine(std::string_view machine);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
