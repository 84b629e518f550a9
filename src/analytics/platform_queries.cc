#include "analytics/platform_queries.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "analytics/locale_table.h"
#include "foundation/autorelease_pool.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "logging/log_paths.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/console_user_folder.h"
#include "platform/folders.h"
#include "platform/home_folders.h"
#include "platform/locale.h"
#include "platform/mutex.h"
#include "platform/nspath.h"
#include "platform/users.h"

namespace velmo::qel::analytics {
inline namespace PlatformInfo {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether `path` names an entry below the console user's home, without ".."
// components that could lead out of it.
bool IsInConsoleUsersHome(const std::string& path) {
  std::optional<platform::ConsoleUser> user = platform::consoleUser();
  if (!user) return false;
  std::optional<std::string> home = platform::homeFolderOf(user->uid);
  if (!home || path.size() <= home->size() + 1 || path.compare(0, home->size(), *home) != 0 ||
      path[home->size()] != '/') {
    return false;
  }
  std::size_t pos = home->size();
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) next = path.size();
    if (path.compare(pos + 1, next - pos - 1, "..") == 0) return false;
    pos = next;
  }
  return true;
}

}  // namespace

bool AssignFromCString(const char* text, std::string& out) {
  out.assign(text != nullptr ? text : "");
  return true;
}

bool GetUserRoamingFolder(std::string& folder) {
  AutoreleasePoolScope pool;
  const std::optional<std::string> home = platform::findFolderAsConsoleUser(
      platform::Domain::User, platform::FolderType::Home, false, kPathBufferSize,
      platform::WhenSwitchFails::kLookUpAsOurselves);
  if (!home) return false;
  const std::string found =
      *home + (home->back() == '/' ? "" : "/") + "Library/Application Support";
  if (found.size() + 1 > kPathBufferSize || !platform::nspath::isValidUtf8(found)) return false;
  // Back under our own id, the missing levels are made (mode 0755) through
  // the one walk below a home: never through a link the user placed there,
  // and given to her when made in her home.
  if (!platform::walkHomeFolder(found, 2, 0755)) return false;
  folder = found;
  return true;
}

bool CreateFolder(const std::string& path) {
  bool existed = PathExists(path.c_str());
  if (MakeDirectory(path.c_str()) != 0) return false;
  if (!existed && IsInConsoleUsersHome(path)) platform::giveFolderToConsoleUser(path.c_str());
  return true;
}

bool GetParentFolder(std::string& path) { return tavi::DeleteLastPathComponent(path); }

bool GetCurrentUTCTimestamp(std::string& timestamp) {
  std::time_t now = static_cast<std::time_t>(platform::currentTime().seconds);
  std::tm broken{};
  // gmtime_r: host threads ask at once, and gmtime's shared result would mix.
  if (::gmtime_r(&now, &broken) == nullptr) return false;
  FormatISO8601Timestamp(broken, timestamp);
  return true;
}

void FormatISO8601Timestamp(const std::tm& time, std::string& timestamp) {
  // A calendar time needs 24 characters; the buffer has room for any field
  // values, so no text is ever cut. The sums are taken in 64 bits so that no
  // field's value can overflow.
  char buffer[96];
  long long year = static_cast<long long>(time.tm_year) + 1900;
  long long month = static_cast<long long>(time.tm_mon) + 1;
  std::snprintf(buffer, sizeof buffer, "%4lld-%02lld-%02dT%02d:%02d:%02d.%03dZ", year, month,
                time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, 0);
  timestamp = buffer;
}

bool FileExists(const std::string& path) { return path.empty() || PathExists(path.c_str()); }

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

bool GetOSBitness(std::int32_t& bits) {
  std::optional<std::string> machine = platform::machineName();
  if (!machine) return false;
  bits = BitnessForMachine(*machine);
  return true;
}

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

bool GetExecutablePath(std::string& path) {
  std::optional<std::string> executable = platform::executablePath(kPathBufferSize);
  if (!executable) return false;
  path = *executable;
  return true;
}

bool GetFileNameFromPath(const std::string& path, std::string& name) {
  std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return true;
}

bool GetPreferredUILocale(std::string& locale) {
  AutoreleasePoolScope pool;
  std::string result;
  for (const std::string& tag : platform::preferredLanguages()) {
    // Only the bare tags take the special answers; ar-SA or he-IL go through
    // the table, which has no Arabic or Hebrew rows.
    if (EqualsIgnoringCase(tag, "ar")) {
      std::string current = platform::currentLocaleIdentifier();
      bool maghreb = EqualsIgnoringCase(current, "ar_DZ") || EqualsIgnoringCase(current, "ar_TN") ||
                     EqualsIgnoringCase(current, "ar_MA");
      result = maghreb ? "fr_MA" : "en_AE";
      break;
    }
    if (EqualsIgnoringCase(tag, "he")) {
      result = "en_IL";
      break;
    }
    if (LookupLocaleForLanguage(tag, result)) break;
  }
  if (result.empty()) result = "en_US";
  locale = result;
  return true;
}

bool LookupLocaleForLanguage(const std::string& tag, std::string& locale) {
  const LanguageLocaleTable& table = GetLanguageLocaleTable();
  std::string working = tag;
  auto probe = [&] {
    auto row = table.find(working);
    if (row == table.end()) return false;
    locale = row->second;
    return true;
  };
  if (probe()) return true;
  if (working.size() >= 8) {
    working.resize(7);
    if (probe()) return true;
  }
  if (working.size() >= 6) {
    working.resize(5);
    if (probe()) return true;
  }
  for (char& c : working) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (probe()) return true;
  if (working.size() >= 3) {
    working.resize(2);
    if (probe()) return true;
  }
  return false;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
