// Console user and effective user.
#include "platform/users.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace platform {
namespace {

TEST(ConsoleUserTest, ParseSetting) {
  struct Row {
    const char* value;
    bool valid;
    const char* name;
    uid_t uid;
  };
  // The form is a name, one colon and a uid of plain decimal digits. Signs, spaces and other
  // letters are refused. The largest uid accepted is 4294967294, and larger values are refused
  // rather than wrapped: 4294967296 does not become 0, which would be root. A name may contain a
  // dot, as "bob.smith" does, but may not be "." or ".." or contain a slash.
  const Row rows[] = {
      {"alice:501", true, "alice", 501},
      {"root:0", true, "root", 0},
      {"bob.smith:4294967294", true, "bob.smith", 4294967294u},
      {"", false, "", 0},
      {"alice", false, "", 0},
      {":501", false, "", 0},
      {"alice:", false, "", 0},
      {"alice:5o1", false, "", 0},
      {"alice:-1", false, "", 0},
      {"alice:+1", false, "", 0},
      {"alice:501 ", false, "", 0},
      {"alice:4294967295", false, "", 0},  // (uid_t)-1 names nobody
      {"alice:4294967296", false, "", 0},
      {"alice:99999999999999999999", false, "", 0},
      {"a/b:501", false, "", 0},
      {"..:501", false, "", 0},
      {".:501", false, "", 0},
      {"a:b:501", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    auto parsed = parseConsoleUserSetting(row.value);
    // The presence must match before parsed is read. For refused rows the name and uid columns are
    // not used.
    ASSERT_EQ(parsed.has_value(), row.valid);
    if (parsed) {
      EXPECT_EQ(parsed->name, row.name);
      EXPECT_EQ(parsed->uid, row.uid);
    }
  }
}

// What consoleUser() gives while logind's seat0 says `seatText` (none: no
// seat0 at all), as "name:uid" or "none". It runs in a child with a mount
// namespace of its own and a fresh /run, so the machine's own /run is never
// seen or touched; "skip" when no mount namespace can be made. `prepare`
// sets the environment in the child.
std::string ConsoleUserWithSeat(
    const std::optional<std::string>& seatText, const std::function<void()>& prepare = [] {}) {
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess& self) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      self.report("skip");
      return 0;
    }
    if (seatText) {
      ::mkdir("/run/systemd", 0755);
      ::mkdir("/run/systemd/seats", 0755);
      std::ofstream("/run/systemd/seats/seat0") << *seatText;
    }
    prepare();
    std::optional<ConsoleUser> user = consoleUser();
    self.report(user ? user->name + ":" + std::to_string(user->uid) : "none");
    return 0;
  });
  if (!child.started()) return "not started";
  std::string report = child.readAllReports();
  return child.succeeded() ? report : "failed: " + report;
}

// The active user of seat0 as logind writes it, read through libsystemd.
TEST(ConsoleUserTest, ActiveUserOfSeat0) {
  if (::getpwuid(54321) != nullptr) GTEST_SKIP() << "uid 54321 has a passwd entry";
  const struct {
    const char* name;
    std::optional<std::string> seat;
    const char* expected;
  } rows[] = {
      {"active session",
       "# This is private data. Do not parse.\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=0\n", "root:0"},
      {"a uid without a passwd entry is named by its number", "ACTIVE=c3\nACTIVE_UID=54321\n",
       "54321:54321"},
      {"no active session", "IS_SEAT0=1\nCAN_GRAPHICAL=1\n", "none"},
      {"an active uid that is no number", "ACTIVE=c2\nACTIVE_UID=abc\n", "none"},
      {"no seat0", std::nullopt, "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string report = ConsoleUserWithSeat(row.seat, [] { ::unsetenv("KVX_PLATFORM_ROOT"); });
    if (report == "skip") GTEST_SKIP() << "no mount namespace available";
    EXPECT_EQ(report, row.expected);
  }
}

TEST(ConsoleUserTest, SettingInTheSandbox) {
  tavi_test::TempRoot root;
  EXPECT_FALSE(consoleUser());  // unset: none, whatever logind says
  root.setConsoleUser("alice", 501);
  auto user = consoleUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "alice");
  EXPECT_EQ(user->uid, 501u);
  ::setenv("KVX_PLATFORM_CONSOLE_USER", "", 1);
  EXPECT_FALSE(consoleUser());
  ::setenv("KVX_PLATFORM_CONSOLE_USER", "alice501", 1);
  EXPECT_FALSE(consoleUser());
}

// An inherited variable must not name a console user on a real system.
TEST(ConsoleUserTest, SettingIgnoredWithoutRoot) {
  std::string report = ConsoleUserWithSeat("ACTIVE=c2\nACTIVE_UID=0\n", [] {
    ::unsetenv("KVX_PLATFORM_ROOT");
    ::setenv("KVX_PLATFORM_CONSOLE_USER", "mallory:4242", 1);
  });
  if (report == "skip") GTEST_SKIP() << "no mount namespace available";
  EXPECT_EQ(report, "root:0");
}

// In the sandbox the setting alone names the console user, whatever seat0
// says.
TEST(ConsoleUserTest, SettingReplacesTheSeatInTheSandbox) {
  tavi_test::TempRoot root;
  const struct {
    const char* name;
    const char* setting;  // null: unset
    const char* expected;
  } rows[] = {
      {"setting", "alice:501", "alice:501"},
      {"unset", nullptr, "none"},
      {"empty", "", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string report = ConsoleUserWithSeat("ACTIVE=c2\nACTIVE_UID=0\n", [&] {
      if (row.setting != nullptr) {
        ::setenv("KVX_PLATFORM_CONSOLE_USER", row.setting, 1);
      } else {
        ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
      }
    });
    if (report == "skip") GTEST_SKIP() << "no mount namespace available";
    EXPECT_EQ(report, row.expected);
  }
}

TEST(EffectiveUserTest, SandboxSwitchIsSimulatedAndObserved) {
  tavi_test::TempRoot root;
  // The real id is kept to show that a switch under a sandbox root changes only what
  // effectiveUserId() reports. The test therefore needs no privileges.
  const uid_t real = ::geteuid();
  EXPECT_EQ(effectiveUserId(), real);
  std::vector<uid_t> seen;
  // The observer writes to seen by reference, so seen has to outlive the switches it records.
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { seen.push_back(uid); });
  ASSERT_TRUE(setEffectiveUserId(501));
  EXPECT_EQ(effectiveUserId(), 501u);
  EXPECT_EQ(::geteuid(), real);  // credentials untouched
  ASSERT_TRUE(setEffectiveUserId(real));
  EXPECT_EQ(effectiveUserId(), real);
  EXPECT_EQ(seen, (std::vector<uid_t>{501, real}));
}

TEST(EffectiveUserTest, SandboxSwitchCanBeMadeToFail) {
  tavi_test::TempRoot root;
  std::vector<uid_t> seen;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { seen.push_back(uid); });
  tavi_test::setSimulatedEffectiveUserId(77);
  EXPECT_EQ(effectiveUserId(), 77u);
  tavi_test::setEffectiveUserSwitchFails(true);
  EXPECT_FALSE(setEffectiveUserId(501));
  EXPECT_EQ(effectiveUserId(), 77u);
  // Neither setting the simulated id to 77 nor the failed switch to 501 reached the observer,
  // which hears of successful switches.
  EXPECT_TRUE(seen.empty());
  tavi_test::setEffectiveUserSwitchFails(false);
  EXPECT_TRUE(setEffectiveUserId(501));
  EXPECT_EQ(seen, (std::vector<uid_t>{501}));
  tavi_test::reset();
  // After reset() the simulated id is gone, and the real one is reported even though the root is
  // still set.
  EXPECT_EQ(effectiveUserId(), ::geteuid());
}

// The scoped switch undoes exactly the switch it made: none when no id is
// given or the switch failed, so a failed switch never "restores" anything.
TEST(EffectiveUserTest, ScopedSwitchUndoesOnlyWhatItDid) {
  tavi_test::TempRoot root;
  tavi_test::setSimulatedEffectiveUserId(77);
  std::vector<uid_t> seen;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { seen.push_back(uid); });
  MutexLock hold(effectiveUserMutex());
  {
    ScopedEffectiveUser as(501);
    EXPECT_TRUE(as.switched());
    EXPECT_EQ(effectiveUserId(), 501u);
  }
  EXPECT_EQ(effectiveUserId(), 77u);
  EXPECT_EQ(seen, (std::vector<uid_t>{501, 77}));
  seen.clear();
  {
    ScopedEffectiveUser none(std::nullopt);
    EXPECT_FALSE(none.switched());
  }
  tavi_test::setEffectiveUserSwitchFails(true);
  {
    ScopedEffectiveUser failed(501);
    EXPECT_FALSE(failed.switched());
    EXPECT_EQ(effectiveUserId(), 77u);
  }
  EXPECT_TRUE(seen.empty());
}

TEST(EffectiveUserTest, SimulatedIdIsIgnoredOutsideTheSandbox) {
  {
    tavi_test::TempRoot root;
    tavi_test::setSimulatedEffectiveUserId(77);
    ::unsetenv("KVX_PLATFORM_ROOT");
    // Without the root the simulated id is ignored but not erased: once the variable is set again,
    // 77 is back.
    EXPECT_EQ(effectiveUserId(), ::geteuid());
    ::setenv("KVX_PLATFORM_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(effectiveUserId(), 77u);
  }
}

// Holding the one mutex from reading the id to switching back keeps the
// pairs of two threads apart; without it the observer would see them mixed.
TEST(EffectiveUserTest, OneMutexKeepsSwitchPairsTogether) {
  tavi_test::TempRoot root;
  EXPECT_EQ(&effectiveUserMutex(), &effectiveUserMutex());
  // A mutex of its own guards seen, so the recording does not rely on the mutex being tested.
  std::mutex seenMutex;
  std::vector<uid_t> seen;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(uid);
  });
  const uid_t original = effectiveUserId();
  auto worker = [&](uid_t target) {
    for (int i = 0; i < 200; ++i) {
      // The lock is held to the end of the loop body, which makes reading the id, switching and
      // switching back one step for the other thread. Since each holder switches back before
      // letting go, before equals original each time.
      MutexLock lock(effectiveUserMutex());
      uid_t before = effectiveUserId();
      setEffectiveUserId(target);
      // Yielding between the two switches gives the other thread a chance to run just where mixing
      // would do harm: without the lock it could read 501 as the id to go back to.
      std::this_thread::yield();
      setEffectiveUserId(before);
    }
  };
  std::thread a(worker, 501), b(worker, 502);
  a.join();
  b.join();
  // Two threads times 200 rounds times 2 switches make 800. The loop below reads seen[i + 1] and
  // depends on that even count.
  ASSERT_EQ(seen.size(), 800u);
  // Even positions hold the switch to a target and odd ones the switch back, for example 501,
  // original, 502, original. Which thread comes first does not matter.
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_TRUE(seen[i] == 501 || seen[i] == 502) << i;
    EXPECT_EQ(seen[i + 1], original) << i;
  }
  EXPECT_EQ(effectiveUserId(), original);
}

// Real credentials: only as root, and without a sandbox root so that the
// switches are real. Proves the switch, the lookup under the switched id,
// and the switch back.
TEST(EffectiveUserRealTest, SwitchAndSwitchBackAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The lookup below expects no home folder for this uid, so the uid must not belong to an
  // account.
  if (::getpwuid(54321) != nullptr) GTEST_SKIP() << "uid 54321 has a passwd entry";
  ::unsetenv("KVX_PLATFORM_ROOT");
  ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
  tavi_test::reset();
  ASSERT_TRUE(setEffectiveUserId(54321));
  // Results are only collected while the process runs as 54321 and are checked after the switch
  // back. A failing ASSERT in between would leave the test early, and later tests would run under
  // the wrong user.
  const uid_t switched = ::geteuid();
  const uid_t seenByLayer = effectiveUserId();
  const auto home = findFolder(Domain::User, FolderType::Home, true);
  const bool back = setEffectiveUserId(0);
  ASSERT_TRUE(back);
  EXPECT_EQ(switched, 54321u);
  EXPECT_EQ(seenByLayer, 54321u);
  EXPECT_FALSE(home);
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(effectiveUserId(), 0u);
}

}  // namespace
}  // namespace platform
