// PlatformInfo: the facts of the machine, the user and the process that the
// analytics pipeline records in events or needs for its own files.
//
// Every member but FormatISO8601Timestamp answers true or false; a member
// that produces a value delivers it through its out-parameter, which is left
// as it was whenever the answer is false. None logs, none keeps state (the
// language table is built once and then only read), and every member may be
// called from any thread. Texts are byte strings, paths UTF-8.
//
// The members belong to the analytics namespace; the family's name may
// qualify them where that reads better (PlatformInfo::GetOSVersion).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/system_info.h"

namespace velmo::qel::analytics {

// Major, minor and patch numbers of the operating system.
using OSVersion = ::platform::OSVersion;

inline namespace PlatformInfo {

// Copies the zero-terminated `text` (null counts as empty) into `out`.
// Always true.
bool AssignFromCString(const char* text, std::string& out);

// The console user's Application Support folder, without a trailing "/",
// created when missing. The lookup runs under the console user's effective
// id when that differs from the process's own (an installer running as root
// finds the folder of the user at the console); the library's effective-user
// mutex is held from reading the id to switching back. The missing levels
// ("Library", "Library/Application Support", mode 0755) are made back under
// the process's own id through the one walk below a home
// (platform/home_folders.h), and given to the user when made in her home.
// False when the folder cannot be found or created, when a link (or anything
// but a folder) stands at either level, when its path needs more than 1024
// bytes, or when it is not valid UTF-8.
bool GetUserRoamingFolder(std::string& folder);

// Creates one folder level (mode 0755); an existing entry counts as success.
// A folder made in the console user's home by a process of another user is
// given to the console user.
bool CreateFolder(const std::string& path);

// Replaces `path` by the path without its last component ("/a/b.db" ->
// "/a", "/a/b/" -> "/a", "b" -> ""). False, the path unchanged, when it is
// not valid UTF-8.
bool GetParentFolder(std::string& path);

// The current UTC time (the library's settable clock) as the time text
// "YYYY-MM-DDTHH:MM:SS.000Z". False only when the clock's value cannot be
// broken down into a calendar time.
bool GetCurrentUTCTimestamp(std::string& timestamp);

// A broken-down UTC time as "%4d-%02d-%02dT%02d:%02d:%02d.000Z": the year is
// tm_year + 1900, blank-padded to four columns below 1000; the month is
// tm_mon + 1.
void FormatISO8601Timestamp(const std::tm& time, std::string& timestamp);

// True for an empty path; otherwise whether an entry of that name exists.
bool FileExists(const std::string& path);

// 32 or 64 for the kernel's machine name (BitnessForMachine). False when the
// kernel identification cannot be read.
bool GetOSBitness(std::int32_t& bits);

// 32 for the names of 32-bit machines (i386 to i686, x86, arm without "64"
// such as armv7l, mips, mipsel, ppc, s390, sparc and a few more); 64 for any
// other name. Pure.
std::int32_t BitnessForMachine(std::string_view machine);

// The operating system's version: the process-information source when it
// answers, else the system-version source. False when the source that
// answers has no version to give.
bool GetOSVersion(OSVersion& version);

// "Mac OS " and major.minor.patch (the patch always written). Always true.
bool FormatOSVersionString(const OSVersion& version, std::string& text);

// The running executable's path as the platform reports it. False when it
// needs more than 1024 bytes.
bool GetExecutablePath(std::string& path);

// The characters after the last "/" ("/usr/bin/tool" and "tool" give "tool",
// "/usr/bin/" gives ""). Always true.
bool GetFileNameFromPath(const std::string& path, std::string& name);

// The locale text of the user's preferred language: the first preferred
// language that gives one ("ar" gives "fr_MA" when the current locale is
// ar_DZ, ar_TN or ar_MA and "en_AE" otherwise, "he" gives "en_IL", any other
// tag goes through LookupLocaleForLanguage), else "en_US". Always true.
bool GetPreferredUILocale(std::string& locale);

// The locale the language table gives `tag`, probing in this order, each
// step working on the text the previous one left: the tag itself; its first
// 7 characters (when it has 8 or more); its first 5 (when it now has 6 or
// more); that text in lower case; its first 2 (when it has 3 or more).
// False when no probe finds a row.
bool LookupLocaleForLanguage(const std::string& tag, std::string& locale);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
