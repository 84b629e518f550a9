#include "platform/users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/never_destroyed.h"
#include "platform/passwd_lookup.h"
#include "platform/sandbox.h"
#include "platform/test_hooks_state.h"

namespace platform {
namespace {

// The seat of the machine's own screen and keyboard.
const char kConsoleSeat[] = "seat0";

std::optional<uid_t> parseUid(std::string_view text) {
  // Ten digits are enough for any 32-bit id and cannot overflow value. With a 32-bit uid_t,
  // 4294967294 is the largest id accepted.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 means "no change" to seteuid; it names nobody.
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

namespace internal {
namespace {

// Runs a reentrant passwd or group call (`call(buffer, size)` answers its
// error number), growing the buffer while it says ERANGE.
template <typename Call>
int withEntryBuffer(int sizeHint, Call call) {
  long hint = ::sysconf(sizeHint);
  // sysconf() answers -1 when it has no fixed limit, hence the 4096 fallback.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    int rc = call(buffer.data(), buffer.size());
    // The size cap ends the doubling: from 4096 bytes the last try is made with 1 MiB, and its
    // ERANGE is returned. The lookups below then simply have no result.
    if (rc != ERANGE || buffer.size() >= (1u << 20)) return rc;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<PasswdEntry> lookupPasswd(uid_t uid) {
  std::optional<PasswdEntry> result;
  withEntryBuffer(_SC_GETPW_R_SIZE_MAX, [&](char* buffer, std::size_t size) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer, size, &found);
    if (rc == 0 && found != nullptr) {
      // The strings are copied here because pw_name and pw_dir point into buffer, which is gone
      // once withEntryBuffer() returns.
      result = PasswdEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
    }
    return rc;
  });
  return result;
}

std::optional<gid_t> lookupGroupId(const char* name) {
  std::optional<gid_t> result;
  withEntryBuffer(_SC_GETGR_R_SIZE_MAX, [&](char* buffer, std::size_t size) {
    struct group entry {};
    struct group* found = nullptr;
    int rc = ::getgrnam_r(name, &entry, buffer, size, &found);
    if (rc == 0 && found != nullptr) result = found->gr_gid;
    return rc;
  });
  return result;
}

}  // namespace internal

std::optional<ConsoleUser> parseConsoleUserSetting(std::string_view value) {
  // The first colon splits the text, so "ann:501" gives ann and 501, while "ann:5:1" is refused
  // because "5:1" is not all digits.
  auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = value.substr(0, colon);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  auto uid = parseUid(value.substr(colon + 1));
  if (!uid) return std::nullopt;
  return ConsoleUser{std::string(name), *uid};
}

std::optional<ConsoleUser> consoleUser() {
  if (sandboxRoot()) {
    // Only the sandbox may name a console user: an inherited variable must
    // not redirect a real installation into another user's identity.
    const char* value = std::getenv("KVX_PLATFORM_CONSOLE_USER");
    if (value == nullptr) return std::nullopt;
    return parseConsoleUserSetting(value);
  }
  // No seat0 (a server, a container) or no active session on it: none.
  uid_t uid = 0;
  if (::sd_seat_get_active(kConsoleSeat, nullptr, &uid) < 0) return std::nullopt;
  auto entry = internal::lookupPasswd(uid);
  return ConsoleUser{entry && !entry->name.empty() ? entry->name : std::to_string(uid), uid};
}

uid_t effectiveUserId() {
  if (!sandboxRoot()) return ::geteuid();
  auto simulated =
      internal::withHooks([](internal::HookState& s) { return s.simulatedEffectiveUserId; });
  return simulated ? *simulated : ::geteuid();
}

bool setEffectiveUserId(uid_t uid) {
  // The effective id belongs to the whole process, not to the caller's scope, so other threads are
  // affected by the switch too.
  if (!sandboxRoot()) return ::seteuid(uid) == 0;
  // Two levels carry the outcome out of the lock: none means the switch was made to fail, while an
  // empty function inside means it succeeded with no observer set.
  auto observer = internal::withHooks([&](internal::HookState& s) {
    std::optional<std::function<void(uid_t)>> result;
    if (s.effectiveUserSwitchFails) return result;
    s.simulatedEffectiveUserId = uid;
    result = s.effectiveUserSwitchObserver;
    return result;
  });
  if (!observer) return false;
  // Called unlocked, so an observer may use the layer itself.
  if (*observer) (*observer)(uid);
  return true;
}

Mutex& effectiveUserMutex() {
  // Never destroyed: detached threads may still take it while exit handlers run.
  static NeverDestroyed<Mutex> mutex;
  return *mutex;
}

void giveFolderToConsoleUser(const char* folder) {
  if (folder == nullptr) return;
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  giveFolderToConsoleUser(fd);
  ::close(fd);
}

void giveFolderToConsoleUser(int folder) {
  std::optional<ConsoleUser> user = consoleUser();
  // When the console user already is the effective user, there is nobody else to hand the folder
  // to.
  if (folder < 0 || !user || user->uid == effectiveUserId()) return;
  // A group of -1 leaves the folder's group unchanged.
  if (::fchown(folder, user->uid, static_cast<gid_t>(-1)) != 0) {
    // Not privileged: the folder stays ours.
  }
}

// The old id is read before the switch, since afterwards it could no longer be learned from
// effectiveUserId().
ScopedEffectiveUser::ScopedEffectiveUser(std::optional<uid_t> uid) : saved_(effectiveUserId()) {
  // Stays false when no id was given or the switch failed, and the destructor then leaves the
  // effective id alone.
  switched_ = uid.has_value() && setEffectiveUserId(*uid);
}

ScopedEffectiveUser::~ScopedEffectiveUser() {
  if (switched_) setEffectiveUserId(saved_);
}

}  // namespace platform
