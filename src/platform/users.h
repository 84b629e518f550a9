// Console user and effective user (stand-ins for SCDynamicStoreCopyConsoleUser
// and seteuid/geteuid).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace platform {

struct ConsoleUser {
  std::string name;
  uid_t uid = 0;
};

// The user of the active session on seat0, as logind tells it through
// libsystemd (sd_seat_get_active), else none; named by its passwd entry, else
// by the decimal uid. In sandbox mode only, KVX_PLATFORM_CONSOLE_USER
// ("name:uid"; empty means none) replaces it.
std::optional<ConsoleUser> consoleUser();

// geteuid(); in sandbox mode a simulated id that starts at the real geteuid().
uid_t effectiveUserId();

// seteuid(); in sandbox mode only records the id (credentials untouched) and
// succeeds unless a test hook makes it fail. True on success.
bool setEffectiveUserId(uid_t uid);

// The library's one effective-user mutex: every lookup that switches the
// effective user holds it from reading the id to switching back. Level 50 of
// the lock table (CONTRIBUTING.md): taken under the registry's lock when a
// target looks its logs folder up; under it only the test-hook mutex (54).
Mutex& effectiveUserMutex();

// Switches the effective user id to `uid` (when given) and back when the
// scope ends, so that no early exit leaves the process under the other id.
// The caller holds effectiveUserMutex() for the whole scope (the analysis
// checks it: both ends require the mutex).
class ScopedEffectiveUser {
 public:
  explicit ScopedEffectiveUser(std::optional<uid_t> uid) TAVI_REQUIRES(effectiveUserMutex());
  ~ScopedEffectiveUser() TAVI_REQUIRES(effectiveUserMutex());
  ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
  ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;

  // Whether the switch took place (and so will be undone).
  bool switched() const { return switched_; }

 private:
  uid_t saved_;
  bool switched_ = false;
};

// Hands `folder`, which this process has just made in the console user's
// home, to the console user when the process runs under another effective id
// (an installer as root), so that the user's own programs can write there.
// Opened without following links; a chown refused (not privileged) is
// ignored.
void giveFolderToConsoleUser(const char* folder);
// The same for a folder already open (`folder` is its descriptor).
void giveFolderToConsoleUser(int folder);

// The pure part of consoleUser(), exposed for tests: a
// KVX_PLATFORM_CONSOLE_USER value "name:uid" (name non-empty, without "/"
// and not "." or ".."; uid decimal); none when empty or malformed.
std::optional<ConsoleUser> parseConsoleUserSetting(std::string_view value);

}  // namespace platform
