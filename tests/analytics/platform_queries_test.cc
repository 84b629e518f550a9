// The platform facts of the analytics pipeline: folders, time text, OS
// version and bitness, executable, and the user's interface locale.
#include "analytics/platform_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/client_lib_logger.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "platform/users.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

// Table-driven checks of queries that read the machine: most tests walk an array of rows and open
// a SCOPED_TRACE per row, so a failure names its case. Where a fixed answer is needed the machine
// is replaced: root_ supplies home folders and the console user, and the tavi_test setters fix
// clock, versions, executable path and user switches before the query runs. Out parameters are
// often preset to this text or to an odd number, which tells an answer that was written from one
// left alone. Checks that a folder went to another user need a root process.
constexpr char kUntouched[] = "untouched";

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. If stat
// fails, the zeroed struct yields uid 0, which reads as root, but the test is already marked
// failed by then.
uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// A missing path gives false without failing the test, so this also serves to check that nothing
// was made. stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PlatformQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale rows set only LANGUAGE and LANG. An LC_ALL or LC_MESSAGES inherited from the
    // shell would otherwise stay in the environment through every row.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  }
  tavi_test::TempRoot root_;
};

// Converts calendar numbers to the offsets of std::tm: 2014 and 6 become tm_year 114 and tm_mon 5.
// Nothing is normalised, so second 60 or year 5 reaches the formatter as given, and the weekday,
// day of year and daylight fields stay 0.
std::tm BrokenDown(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST_F(PlatformQueriesTest, FormatISO8601Timestamp) {
  struct Row {
    std::tm time;
    const char* text;
  };
  const Row rows[] = {
      {BrokenDown(2014, 6, 4, 12, 3, 9), "2014-06-04T12:03:09.000Z"},
      {BrokenDown(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
      {BrokenDown(2038, 1, 19, 3, 14, 8), "2038-01-19T03:14:08.000Z"},
      // The year is padded with blanks, not zeros, below 1000.
      {BrokenDown(999, 12, 31, 23, 59, 59), " 999-12-31T23:59:59.000Z"},
      {BrokenDown(5, 1, 2, 3, 4, 5), "   5-01-02T03:04:05.000Z"},
      {BrokenDown(12345, 1, 1, 0, 0, 60), "12345-01-01T00:00:60.000Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The preset text must be replaced as a whole; a formatter that appended would fail here.
    std::string text = kUntouched;
    FormatISO8601Timestamp(row.time, text);
    EXPECT_EQ(text, row.text);
  }
  // Field values far out of range are written whole, never cut or wrapped.
  std::tm extreme{};
  // The printed year is INT_MAX + 1900 = 2147485547 and the month INT_MAX + 1 = 2147483648.
  // Neither fits a 32-bit int, so the sums have to be made in a wider type. The zeroed day prints
  // as 00, which shows that fields are not checked against the calendar.
  extreme.tm_year = INT_MAX;
  extreme.tm_mon = INT_MAX;
  std::string text;
  FormatISO8601Timestamp(extreme, text);
  EXPECT_EQ(text, "2147485547-2147483648-00T00:00:00.000Z");
}

TEST_F(PlatformQueriesTest, CurrentUTCTimestampFollowsTheClockToTheSecond) {
  struct Row {
    std::int64_t seconds;
    std::int64_t microseconds;
    const char* text;
  };
  // The second row would read 12:03:10 if microseconds were rounded. The negative counts lie
  // before 1970: -30610224001 is the last second of year 999, which also brings in the
  // blank-padded year.
  const Row rows[] = {
      {1401883389, 0, "2014-06-04T12:03:09.000Z"},
      {1401883389, 999999, "2014-06-04T12:03:09.000Z"},  // always .000
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {-30610224001, 0, " 999-12-31T23:59:59.000Z"},
      {-62135596800, 0, "   1-01-01T00:00:00.000Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    tavi_test::setClock(platform::TimeOfDay{row.seconds, row.microseconds});
    std::string text;
    EXPECT_TRUE(GetCurrentUTCTimestamp(text));
    EXPECT_EQ(text, row.text);
  }
}

// With gmtime's one shared result, a host thread that breaks down another
// time at the same moment would put its date into our text.
TEST_F(PlatformQueriesTest, CurrentUTCTimestampIsNotChangedByAHostUsingGmtime) {
  tavi_test::setClock(platform::TimeOfDay{1401883389, 0});
  std::atomic<bool> stop{false};
  std::thread host([&] {
    // The host thread flips between 0 and 86400 * 365 * 20 = 630720000 seconds, which are days in
    // 1970 and in December 1989. Neither can be mistaken for the fixed clock's 2014 date.
    std::time_t other = 0;
    while (!stop.load()) {
      std::tm* broken = std::gmtime(&other);
      if (broken != nullptr) other = other == 0 ? 86400 * 365 * 20 : 0;
    }
  });
  int wrong = 0;
  // A clash depends on timing, so the query runs many times. Mismatches are counted and checked
  // once, which gives one failure line instead of thousands. The return value needs no check of
  // its own, since a failed call leaves the new string empty and that counts as wrong.
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    GetCurrentUTCTimestamp(text);
    if (text != "2014-06-04T12:03:09.000Z") ++wrong;
  }
  // The flag has to be set before join, because the host thread loops until it sees it.
  stop = true;
  host.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(PlatformQueriesTest, FileNameFromPath) {
  struct Row {
    const char* path;
    const char* name;
  };
  // The name is whatever follows the last slash. A path that ends in a slash therefore has an
  // empty name, and the query still answers true.
  const Row rows[] = {
      {"/usr/bin/tool", "tool"}, {"tool", "tool"},  {"/usr/bin/", ""},
      {"/", ""},                 {"", ""},          {"a//b", "b"},
      {"./x.app", "x.app"},      {"/a b/c d", "c d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string name = kUntouched;
    EXPECT_TRUE(GetFileNameFromPath(row.path, name));
    EXPECT_EQ(name, row.name);
  }
  // Input and output may be the same string. This fails if the output is cleared or partly written
  // before the input has been read.
  std::string same = "/usr/bin/tool";
  GetFileNameFromPath(same, same);
  EXPECT_EQ(same, "tool");
}

TEST_F(PlatformQueriesTest, ParentFolder) {
  struct Row {
    const char* path;
    bool ok;
    const char* parent;
  };
  // The path is rewritten in place. A trailing slash does not count as a level, so
  // "/Users/u/Library/" goes up to "/Users/u". The root is its own parent and a bare name has an
  // empty one, both with a true answer, so a caller that climbs in a loop must stop at "/" or ""
  // itself.
  const Row rows[] = {
      {"/Users/u/Library/x.db", true, "/Users/u/Library"},
      {"/Users/u/Library/", true, "/Users/u"},
      {"/tmp", true, "/"},
      {"/", true, "/"},
      {"x.db", true, ""},
      {"", true, ""},
      {"/a/\xff\xfe/b", false, "/a/\xff\xfe/b"},  // not UTF-8: unchanged
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string path = row.path;
    EXPECT_EQ(GetParentFolder(path), row.ok);
    EXPECT_EQ(path, row.parent);
  }
}

TEST_F(PlatformQueriesTest, FileExists) {
  std::string file = root_.writeFile("data/x.db", "x");
  std::string folder = root_.makeDir("data/folder");
  ASSERT_EQ(::symlink("nowhere", root_.at("data/dangling").c_str()), 0);
  struct Row {
    std::string path;
    bool exists;
  };
  // The empty path answers true, so a caller cannot use this query to reject an empty name. A path
  // below a regular file is simply absent, like a missing one.
  const Row rows[] = {
      {"", true},
      {file, true},
      {folder, true},
      {root_.at("data/missing.db"), false},
      {root_.at("data/x.db/below"), false},
      {root_.at("data/dangling"), false},  // access() follows the link
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(FileExists(row.path), row.exists);
  }
}

TEST_F(PlatformQueriesTest, CreateFolderMakesOneLevel) {
  root_.writeFile("data/file", "x");
  struct Row {
    const char* relative;
    bool ok;
  };
  // The order of the rows matters: the second finds the folder the first one made.
  const Row rows[] = {
      {"data/new", true},
      {"data/new", true},  // already there
      {"data/file", true},  // an existing entry counts, whatever it is
      {"data/missing/child", false},
      {"data/file/child", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    EXPECT_EQ(CreateFolder(root_.at(row.relative)), row.ok);
  }
  // The refused "data/missing/child" must not leave its parent behind either, which a version that
  // makes all levels would do.
  EXPECT_TRUE(IsFolder(root_.at("data/new")));
  EXPECT_FALSE(IsFolder(root_.at("data/missing")));
  // Here the empty path is a failure, unlike in FileExists.
  EXPECT_FALSE(CreateFolder(""));
}

// An installer running as root that makes the queue's folders in the console
// user's home must not leave them to root: the user's own programs write
// there later.
TEST_F(PlatformQueriesTest, CreateFolderGivesFoldersInTheConsoleUsersHomeToThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  constexpr uid_t kAlice = 54321;
  std::string home = root_.setConsoleUser("alice", kAlice);
  root_.makeDir("elsewhere");
  ASSERT_TRUE(CreateFolder(home + "/Velmo"));
  // The inner folder is made in one that has just been given away, so both levels must end up with
  // the console user.
  ASSERT_TRUE(CreateFolder(home + "/Velmo/TAVI"));
  ASSERT_TRUE(CreateFolder(root_.at("elsewhere/Velmo")));
  // This path begins with the text of her home but resolves to "Users/escape" beside it. A plain
  // comparison of leading text would hand the folder to her; the owner check below expects root.
  ASSERT_TRUE(CreateFolder(home + "/../escape"));
  EXPECT_EQ(OwnerOf(home + "/Velmo"), kAlice);
  EXPECT_EQ(OwnerOf(home + "/Velmo/TAVI"), kAlice);
  EXPECT_EQ(OwnerOf(root_.at("elsewhere/Velmo")), 0u);
  EXPECT_EQ(OwnerOf(root_.at("Users/escape")), 0u);
  // A folder that was already there keeps its owner.
  ASSERT_EQ(::mkdir((home + "/Mine").c_str(), 0755), 0);
  // The folder was made by root directly, so a true answer with owner 0 shows that CreateFolder
  // gives away only what it makes itself.
  ASSERT_TRUE(CreateFolder(home + "/Mine"));
  EXPECT_EQ(OwnerOf(home + "/Mine"), 0u);
}

TEST_F(PlatformQueriesTest, UserRoamingFolderWithoutConsoleUser) {
  // Collects the uid of each switch as it happens. An empty list at the end means that the look-up
  // ran under the process's own user throughout.
  std::vector<uid_t> switches;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { switches.push_back(uid); });
  std::string folder = kUntouched;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, root_.runnerHome() + "/Library/Application Support");
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_TRUE(switches.empty());
}

TEST_F(PlatformQueriesTest, UserRoamingFolderOfAnotherConsoleUserSwitchesAndBack) {
  uid_t own = platform::effectiveUserId();
  // The console user must differ from the process's own uid, or no switch would be due. The second
  // number covers a run under uid 54321 itself.
  uid_t alice = own == 54321 ? 54322 : 54321;
  std::string home = root_.setConsoleUser("alice", alice);
  std::vector<uid_t> switches;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { switches.push_back(uid); });
  std::string folder;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, home + "/Library/Application Support");
  // Exactly two switches, to her and back. A missing second one would leave the rest of the
  // process running as the console user.
  EXPECT_EQ(switches, (std::vector<uid_t>{alice, own}));
  EXPECT_EQ(platform::effectiveUserId(), own);
  // Without root, new folders belong to the caller's own uid, so ownership can be checked only
  // here. The path and the switches are checked in either case.
  if (::geteuid() == 0) {
    // The levels made for her are hers.
    EXPECT_EQ(OwnerOf(home + "/Library"), alice);
    EXPECT_EQ(OwnerOf(home + "/Library/Application Support"), alice);
  }
}

TEST_F(PlatformQueriesTest, UserRoamingFolderOfTheProcessesOwnUserDoesNotSwitch) {
  // With equal uids the folder still comes from the console user's home; only the switch is left
  // out.
  std::string home = root_.setConsoleUser("self", platform::effectiveUserId());
  std::vector<uid_t> switches;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { switches.push_back(uid); });
  std::string folder;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, home + "/Library/Application Support");
  EXPECT_TRUE(switches.empty());
}

// A failed switch is not tested: the look-up runs under the current user, and
// that user's folders are not given to the console user.
TEST_F(PlatformQueriesTest, UserRoamingFolderAfterAFailedSwitchIsTheCurrentUsers) {
  uid_t own = platform::effectiveUserId();
  std::string aliceHome = root_.setConsoleUser("alice", own == 54321 ? 54322 : 54321);
  tavi_test::setEffectiveUserSwitchFails(true);
  std::string folder;
  // The look-up still answers true after the failed switch, so a caller cannot tell from the
  // result that the folder is another user's.
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, root_.runnerHome() + "/Library/Application Support");
  EXPECT_FALSE(IsFolder(aliceHome + "/Library"));
  EXPECT_EQ(OwnerOf(root_.runnerHome() + "/Library"), ::geteuid());
}

// A root host looking up the folders of a console user of another uid, who
// may place links in her home: a link at "Library" or below, to a root-only
// folder, made the host make the missing levels there. Both look-ups that
// make folders in her home now refuse it, and nothing is made through it.
TEST_F(PlatformQueriesTest, FolderLookUpsInTheConsoleUsersHomeFollowNoLink) {
  // The added number makes her uid differ from the process's own, whatever user runs the test.
  const std::string home = root_.setConsoleUser("alice", platform::effectiveUserId() + 4242);
  struct Row {
    const char* link;
    const char* above;  // the real folder the link stands in, if any
  } rows[] = {{"Library", nullptr}, {"Library/Application Support", "Library"}};
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // Takes away the link or folder a previous row left, so that the next link can be placed under
    // the same name.
    tavi_test::RemoveTree(home + "/Library");
    const std::string target = root_.makeDir("root-only" + std::to_string(++number));
    ::chmod(target.c_str(), 0700);
    // The second row needs a real "Library" for its link to stand in. In the first row the link
    // takes that place itself.
    if (row.above != nullptr) root_.makeDir("Users/alice/" + std::string(row.above));
    ASSERT_EQ(::symlink(target.c_str(), (home + "/" + row.link).c_str()), 0);
    std::string roaming = kUntouched;
    EXPECT_FALSE(GetUserRoamingFolder(roaming));
    EXPECT_EQ(roaming, kUntouched);
    if (row.above == nullptr) {
      // The client channels' Library look-up makes "Library" alone.
      std::string logs = kUntouched;
      // On failure this look-up empties its out parameter, whereas the roaming look-up above
      // leaves it as it was. Code that calls both cannot treat a false answer the same way.
      EXPECT_FALSE(GetUserLogsFolder(logs));
      EXPECT_EQ(logs, "");
    }
    // rmdir succeeds only on an empty folder, so this one call both proves that nothing was made
    // behind the link and clears the target.
    EXPECT_EQ(::rmdir(target.c_str()), 0) << "something was made in " << target;
  }
}

// Two look-ups that switch at once would interleave their switches (and run
// one of them under the wrong user) without the one effective-user mutex.
TEST_F(PlatformQueriesTest, UserRoamingFolderAndLogsFolderSwitchInPairs) {
  uid_t own = platform::effectiveUserId();
  uid_t alice = own == 54321 ? 54322 : 54321;
  root_.setConsoleUser("alice", alice);
  // The observer is called from both threads. The list has its own lock, so the test does not lean
  // on the very mutex it examines.
  std::mutex seenLock;
  std::vector<uid_t> seen;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) {
    std::lock_guard<std::mutex> hold(seenLock);
    seen.push_back(uid);
  });
  std::thread roaming([] {
    for (int i = 0; i < 200; ++i) {
      std::string folder;
      GetUserRoamingFolder(folder);
    }
  });
  std::thread logs([] {
    for (int i = 0; i < 200; ++i) {
      std::string folder;
      GetUserLogsFolder(folder);
    }
  });
  roaming.join();
  logs.join();
  // 2 threads * 200 look-ups * 2 switches = 800. The check is fatal because the loop below reads
  // entries in pairs.
  ASSERT_EQ(seen.size(), 800u);
  // Interleaved look-ups would record alice, alice, own, own, and the first pair would then fail
  // at its second entry.
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], alice);
    EXPECT_EQ(seen[i + 1], own);
  }
}

// Every false answer leaves the caller's text or number as it was.
TEST_F(PlatformQueriesTest, FalseAnswersLeaveOutParametersUntouched) {
  // arrange brings about the failure and call runs the query. They are apart so that the loop can
  // preset the out text between them and compare it afterwards.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::function<bool(std::string&)> call;
  };
  // INT64_MAX / 2 seconds is about 146 billion years, more than the int tm_year can hold, so no
  // broken-down time exists for it. The executable path of 1024 bytes is one too long once its
  // terminator is counted.
  const Row rows[] = {
      {"roaming folder without a home",
       [&] { tavi_test::RemoveTree(root_.runnerHome()); },
       [](std::string& out) { return GetUserRoamingFolder(out); }},
      {"roaming folder longer than 1023 bytes",
       [&] {
         // A home of 1000 bytes: its Application Support folder needs more.
         std::string deep = root_.path();
         // The bytes by which the root must grow for the home to reach 1000. "/Library/Application
         // Support" adds 28, which makes 1028 and passes 1023. The subtraction is unsigned, so it
         // presumes a home shorter than 1000 bytes at the start.
         std::size_t extra = 1000 - root_.runnerHome().size();
         while (extra > 0) {
           // Each level takes at most 200 bytes, a slash and 199 letters, to stay below the usual
           // limit of 255 bytes for one name.
           std::size_t part = extra > 200 ? 200 : extra;
           // A level needs a slash and at least one letter. If 1 byte is left, 2 are added and the
           // home has 1001 bytes, which is still long enough for the case.
           if (part < 2) part = 2;
           deep += "/" + std::string(part - 1, 'd');
           // Guards the unsigned count: with 1 byte left and 2 added, a plain subtraction would
           // wrap to a huge number and the loop would go on.
           extra = extra > part ? extra - part : 0;
         }
         ::setenv("KVX_PLATFORM_ROOT", deep.c_str(), 1);
         // A failed ASSERT leaves only this lambda; the row's query would still run.
         ASSERT_TRUE(platform::createDirectoryWithIntermediates(root_.runnerHome()));
       },
       [](std::string& out) { return GetUserRoamingFolder(out); }},
      {"executable path that does not fit",
       [] { tavi_test::setExecutablePath(std::nullopt); },
       [](std::string& out) { return GetExecutablePath(out); }},
      {"executable path of 1024 bytes",
       [] { tavi_test::setExecutablePath(std::string(1024, 'x')); },
       [](std::string& out) { return GetExecutablePath(out); }},
      {"time beyond the calendar",
       [] { tavi_test::setClock(platform::TimeOfDay{INT64_MAX / 2, 0}); },
       [](std::string& out) { return GetCurrentUTCTimestamp(out); }},
      {"tag missing the table", [] {},
       [](std::string& out) { return LookupLocaleForLanguage("xx", out); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    std::string out = kUntouched;
    EXPECT_FALSE(row.call(out));
    EXPECT_EQ(out, kUntouched);
    // Each row starts from a clean state. The variable is set again as well, because the long-home
    // row points it at its deep folder.
    tavi_test::reset();
    ::setenv("KVX_PLATFORM_ROOT", root_.path().c_str(), 1);
  }

  struct NumberRow {
    const char* name;
    std::function<void()> arrange;
  };
  const NumberRow numberRows[] = {
      {"no process information, no system version",
       [] { tavi_test::setOSVersions(std::nullopt, std::nullopt); }},
      // Unreadable process information is a failure, not version 0.0.0.
      {"process information unavailable",
       [] { tavi_test::setKernelIdentificationFails(true); }},
  };
  for (const NumberRow& row : numberRows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    // Three different numbers, so that a version written in part shows up in the field concerned.
    OSVersion version{7, 8, 9};
    EXPECT_FALSE(GetOSVersion(version));
    EXPECT_EQ(version.major, 7);
    EXPECT_EQ(version.minor, 8);
    EXPECT_EQ(version.patch, 9);
    tavi_test::reset();
  }
  tavi_test::setKernelIdentificationFails(true);
  // 7 is neither 32 nor 64, so any written answer would be noticed.
  std::int32_t bits = 7;
  EXPECT_FALSE(GetOSBitness(bits));
  EXPECT_EQ(bits, 7);
}

TEST_F(PlatformQueriesTest, OSVersionSources) {
  struct Row {
    const char* name;
    // An empty optional stands for a source that does not answer. The rows show the order: process
    // information wins whenever it answers, even with 0.0.0, and gestalt is used only when it does
    // not.
    std::optional<OSVersion> processInfo;
    std::optional<OSVersion> gestalt;
    OSVersion expected;
  };
  const Row rows[] = {
      {"process information answers", OSVersion{10, 9, 5}, OSVersion{10, 5, 8}, {10, 9, 5}},
      {"process information 0.0.0 is still a version", OSVersion{0, 0, 0}, std::nullopt, {0, 0, 0}},
      {"system version when process information does not respond", std::nullopt,
       OSVersion{10, 5, 8}, {10, 5, 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::setOSVersions(row.processInfo, row.gestalt);
    // Preset to -1 because one row expects 0.0.0, which a zeroed struct would match without being
    // written.
    OSVersion version{-1, -1, -1};
    ASSERT_TRUE(GetOSVersion(version));
    EXPECT_EQ(version.major, row.expected.major);
    EXPECT_EQ(version.minor, row.expected.minor);
    EXPECT_EQ(version.patch, row.expected.patch);
  }
  tavi_test::reset();
  OSVersion version{-1, -1, -1};
  ASSERT_TRUE(GetOSVersion(version));  // the kernel release on Linux
  EXPECT_GE(version.major, 0);
}

TEST_F(PlatformQueriesTest, OSVersionString) {
  struct Row {
    OSVersion version;
    const char* text;
  };
  // The prefix does not depend on the numbers, and negative parts print with their sign. The
  // lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  const Row rows[] = {
      {{10, 10, 0}, "Mac OS 10.10.0"},
      {{10, 9, 5}, "Mac OS 10.9.5"},
      {{7, 3, 0}, "Mac OS 7.3.0"},
      {{0, 0, 0}, "Mac OS 0.0.0"},
      {{2147483647, -2147483647 - 1, -1}, "Mac OS 2147483647.-2147483648.-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = kUntouched;
    EXPECT_TRUE(FormatOSVersionString(row.version, text));
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(PlatformQueriesTest, BitnessOfMachineNames) {
  struct Row {
    const char* machine;
    std::int32_t bits;
  };
  // Only known names give 32; everything else gives 64, including the empty name, "i786" and the
  // upper-case "I386". Names must match as a whole: "s390" and "mips" are 32 while "s390x" and
  // "mips64" are 64.
  const Row rows[] = {
      {"i386", 32},    {"i486", 32},    {"i586", 32},    {"i686", 32},   {"x86", 32},
      {"armv7l", 32},  {"armv6l", 32},  {"armv8l", 32},  {"arm", 32},    {"mips", 32},
      {"mipsel", 32},  {"ppc", 32},     {"s390", 32},    {"sparc", 32},  {"riscv32", 32},
      {"x86_64", 64},  {"aarch64", 64}, {"arm64", 64},   {"ppc64le", 64}, {"s390x", 64},
      {"riscv64", 64}, {"mips64", 64},  {"i786", 64},    {"I386", 64},   {"", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.machine);
    EXPECT_EQ(BitnessForMachine(row.machine), row.bits);
  }
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  std::int32_t bits = 0;
  ASSERT_TRUE(GetOSBitness(bits));
  EXPECT_EQ(bits, BitnessForMachine(names.machine));
}

TEST_F(PlatformQueriesTest, ExecutablePathAndName) {
  char self[4096] = {};
  // readlink writes no terminator. The zeroed buffer and the one byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string path;
  ASSERT_TRUE(GetExecutablePath(path));
  EXPECT_EQ(path, self);
  std::string name;
  ASSERT_TRUE(GetFileNameFromPath(path, name));
  // This is the name of the test program itself, so renaming the build target means changing it
  // here.
  EXPECT_EQ(name, "analytics_platform_queries_test");

  tavi_test::setExecutablePath(std::string(1023, 'x'));  // fits with its terminator
  ASSERT_TRUE(GetExecutablePath(path));
  EXPECT_EQ(path.size(), 1023u);
}

TEST_F(PlatformQueriesTest, AssignFromCString) {
  std::string out = kUntouched;
  EXPECT_TRUE(AssignFromCString("abc", out));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(AssignFromCString("", out));
  EXPECT_EQ(out, "");
  // Preset again, since the empty string left by the previous call would let the null case pass
  // without a write.
  out = kUntouched;
  EXPECT_TRUE(AssignFromCString(nullptr, out));
  EXPECT_EQ(out, "");
}

TEST_F(PlatformQueriesTest, LookupLocaleForLanguage) {
  struct Row {
    const char* tag;
    const char* locale;  // null: no locale
  };
  // Traced: "EN-GB-oxendict" is tried as "EN-GB-o", then "EN-GB", then "en-gb", which is found.
  // "ZH-HANT-TW" misses as "ZH-HANT", "ZH-HA" and "zh-ha" and ends at "zh", so the script is lost
  // and the answer is zh_CN.
  const Row rows[] = {
      {"de", "de_DE"},
      {"pt-br", "pt_BR"},
      {"fr_CA", "fr_CA"},
      {"zh-Hant-TW", "zh_TW"},  // cut to 7: zh-Hant
      {"zh-Hans-CN", "zh_CN"},
      {"zh-TW", "zh_TW"},  // 5 characters, not cut; found lower-cased
      {"EN-GB", "en_GB"},
      {"en-AU", "en_US"},  // misses as is and lower-cased; en
      {"pt-PT", "pt_BR"},
      {"pt_PT", "pt_BR"},
      {"es-419", "es_ES"},  // cut to es-41, then es
      {"es-MX", "es_ES"},
      {"zh-hans", "zh_CN"},  // zh-ha misses, then zh
      {"zh_hk", "zh_CN"},    // no such key: falls back to zh
      {"zh_HK", "zh_TW"},
      // Each step works on what the previous one left: cut to 7, then to 5,
      // then lower-cased.
      {"EN-GB-oxendict", "en_GB"},
      {"ZH-HANT-TW", "zh_CN"},
      {"De", "de_DE"},
      {"ar", nullptr},
      {"he", nullptr},
      {"xx", nullptr},
      {"ar-SA", nullptr},
      {"", nullptr},
      {"x", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    std::string locale = kUntouched;
    EXPECT_EQ(LookupLocaleForLanguage(row.tag, locale), row.locale != nullptr);
    EXPECT_EQ(locale, row.locale != nullptr ? row.locale : kUntouched);
  }
}

TEST_F(PlatformQueriesTest, PreferredUILocaleFromTheEnvironment) {
  struct Row {
    const char* language;  // LANGUAGE; null: unset
    const char* lang;      // LANG; null: unset
    const char* locale;
  };
  // Bare "ar" takes its answer from the country in LANG: MA, TN and DZ give fr_MA, while SA or no
  // LANG gives en_AE. Other entries of LANGUAGE are tried in turn until the table knows one, and
  // en_US is the last resort.
  const Row rows[] = {
      {"ar", "ar_MA.UTF-8", "fr_MA"},
      {"ar", "ar_SA.UTF-8", "en_AE"},
      {"ar", "ar_TN", "fr_MA"},
      {"AR", "ar_DZ.UTF-8", "fr_MA"},  // the tag without regard to case
      {"ar", "AR_dz", "fr_MA"},        // and the locale too
      {"ar", nullptr, "en_AE"},
      {"he", nullptr, "en_IL"},
      {"HE:de", nullptr, "en_IL"},
      {"ar-SA:de", nullptr, "de_DE"},  // only the bare tags are special
      {"he-IL:xx:fr", nullptr, "fr_FR"},
      {"zh-Hant-TW", nullptr, "zh_TW"},
      {"zh-TW", nullptr, "zh_TW"},
      {"EN-GB", nullptr, "en_GB"},
      {"en-AU", nullptr, "en_US"},
      {nullptr, "pt_PT.UTF-8", "pt_BR"},
      {"es-419", nullptr, "es_ES"},
      {"zh-hans", nullptr, "zh_CN"},
      {"xx:yy", nullptr, "en_US"},
      {"xx:ja:de", nullptr, "ja_JP"},
      {nullptr, "C.UTF-8", "en_US"},
      {nullptr, nullptr, "en_US"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.language ? row.language : "-") + " / " +
                 (row.lang ? row.lang : "-"));
    // A null must remove what the row before set. The row with "ar" and no LANG follows one with
    // "AR_dz"; if that value stayed, the answer would be fr_MA instead of en_AE.
    if (row.language) ::setenv("LANGUAGE", row.language, 1); else ::unsetenv("LANGUAGE");
    if (row.lang) ::setenv("LANG", row.lang, 1); else ::unsetenv("LANG");
    std::string locale;
    EXPECT_TRUE(GetPreferredUILocale(locale));
    EXPECT_EQ(locale, row.locale);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
