// The console user's Application Support folder and the queue's folder and
// file functions.
#include "analytics/user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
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

constexpr char kUntouched[] = "untouched";

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class UserFoldersTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(UserFoldersTest, ParentFolder) {
  struct Row {
    const char* path;
    bool ok;
    const char* parent;
  };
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

TEST_F(UserFoldersTest, FileExists) {
  std::string file = root_.writeFile("data/x.db", "x");
  std::string folder = root_.makeDir("data/folder");
  ASSERT_EQ(::symlink("nowhere", root_.at("data/dangling").c_str()), 0);
  struct Row {
    std::string path;
    bool exists;
  };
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

TEST_F(UserFoldersTest, CreateFolderMakesOneLevel) {
  root_.writeFile("data/file", "x");
  struct Row {
    const char* relative;
    bool ok;
  };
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
  EXPECT_TRUE(IsFolder(root_.at("data/new")));
  EXPECT_FALSE(IsFolder(root_.at("data/missing")));
  EXPECT_FALSE(CreateFolder(""));
}

// An installer running as root that makes the queue's folders in the console
// user's home must not leave them to root: the user's own programs write
// there later.
TEST_F(UserFoldersTest, CreateFolderGivesFoldersInTheConsoleUsersHomeToThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  constexpr uid_t kAlice = 54321;
  std::string home = root_.setConsoleUser("alice", kAlice);
  root_.makeDir("elsewhere");
  ASSERT_TRUE(CreateFolder(home + "/Velmo"));
  ASSERT_TRUE(CreateFolder(home + "/Velmo/TAVI"));
  ASSERT_TRUE(CreateFolder(root_.at("elsewhere/Velmo")));
  ASSERT_TRUE(CreateFolder(home + "/../escape"));
  EXPECT_EQ(OwnerOf(home + "/Velmo"), kAlice);
  EXPECT_EQ(OwnerOf(home + "/Velmo/TAVI"), kAlice);
  EXPECT_EQ(OwnerOf(root_.at("elsewhere/Velmo")), 0u);
  EXPECT_EQ(OwnerOf(root_.at("Users/escape")), 0u);
  // A folder that was already there keeps its owner.
  ASSERT_EQ(::mkdir((home + "/Mine").c_str(), 0755), 0);
  ASSERT_TRUE(CreateFolder(home + "/Mine"));
  EXPECT_EQ(OwnerOf(home + "/Mine"), 0u);
}

TEST_F(UserFoldersTest, UserRoamingFolderWithoutConsoleUser) {
  std::vector<uid_t> switches;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { switches.push_back(uid); });
  std::string folder = kUntouched;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, root_.runnerHome() + "/Library/Application Support");
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_TRUE(switches.empty());
}

TEST_F(UserFoldersTest, UserRoamingFolderOfAnotherConsoleUserSwitchesAndBack) {
  uid_t own = platform::effectiveUserId();
  uid_t alice = own == 54321 ? 54322 : 54321;
  std::string home = root_.setConsoleUser("alice", alice);
  std::vector<uid_t> switches;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) { switches.push_back(uid); });
  std::string folder;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, home + "/Library/Application Support");
  EXPECT_EQ(switches, (std::vector<uid_t>{alice, own}));
  EXPECT_EQ(platform::effectiveUserId(), own);
  if (::geteuid() == 0) {
    // The levels made for her are hers.
    EXPECT_EQ(OwnerOf(home + "/Library"), alice);
    EXPECT_EQ(OwnerOf(home + "/Library/Application Support"), alice);
  }
}

TEST_F(UserFoldersTest, UserRoamingFolderOfTheProcessesOwnUserDoesNotSwitch) {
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
TEST_F(UserFoldersTest, UserRoamingFolderAfterAFailedSwitchIsTheCurrentUsers) {
  uid_t own = platform::effectiveUserId();
  std::string aliceHome = root_.setConsoleUser("alice", own == 54321 ? 54322 : 54321);
  tavi_test::setEffectiveUserSwitchFails(true);
  std::string folder;
  ASSERT_TRUE(GetUserRoamingFolder(folder));
  EXPECT_EQ(folder, root_.runnerHome() + "/Library/Application Support");
  EXPECT_FALSE(IsFolder(aliceHome + "/Library"));
  EXPECT_EQ(OwnerOf(root_.runnerHome() + "/Library"), ::geteuid());
}

// A root host looking up the folders of a console user of another uid, who
// may place links in her home: a link at "Library" or below, to a root-only
// folder, made the host make the missing levels there. Both look-ups that
// make folders in her home now refuse it, and nothing is made through it.
TEST_F(UserFoldersTest, FolderLookUpsInTheConsoleUsersHomeFollowNoLink) {
  const std::string home = root_.setConsoleUser("alice", platform::effectiveUserId() + 4242);
  struct Row {
    const char* link;
    const char* above;  // the real folder the link stands in, if any
  } rows[] = {{"Library", nullptr}, {"Library/Application Support", "Library"}};
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    tavi_test::RemoveTree(home + "/Library");
    const std::string target = root_.makeDir("root-only" + std::to_string(++number));
    ::chmod(target.c_str(), 0700);
    if (row.above != nullptr) root_.makeDir("Users/alice/" + std::string(row.above));
    ASSERT_EQ(::symlink(target.c_str(), (home + "/" + row.link).c_str()), 0);
    std::string roaming = kUntouched;
    EXPECT_FALSE(GetUserRoamingFolder(roaming));
    EXPECT_EQ(roaming, kUntouched);
    if (row.above == nullptr) {
      // The client channels' Library look-up makes "Library" alone.
      std::string logs = kUntouched;
      EXPECT_FALSE(GetUserLogsFolder(logs));
      EXPECT_EQ(logs, "");
    }
    EXPECT_EQ(::rmdir(target.c_str()), 0) << "something was made in " << target;
  }
}

// Two look-ups that switch at once would interleave their switches (and run
// one of them under the wrong user) without the one effective-user mutex.
TEST_F(UserFoldersTest, UserRoamingFolderAndLogsFolderSwitchInPairs) {
  uid_t own = platform::effectiveUserId();
  uid_t alice = own == 54321 ? 54322 : 54321;
  root_.setConsoleUser("alice", alice);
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
  ASSERT_EQ(seen.size(), 800u);
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], alice);
    EXPECT_EQ(seen[i + 1], own);
  }
}

// A false answer leaves the caller's text as it was.
TEST_F(UserFoldersTest, FalseAnswersLeaveTheFolderUntouched) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"no home", [&] { tavi_test::RemoveTree(root_.runnerHome()); }},
      {"a folder longer than 1023 bytes",
       [&] {
         // A home of 1000 bytes: its Application Support folder needs more.
         std::string deep = root_.path();
         std::size_t extra = 1000 - root_.runnerHome().size();
         while (extra > 0) {
           std::size_t part = extra > 200 ? 200 : extra;
           if (part < 2) part = 2;
           deep += "/" + std::string(part - 1, 'd');
           extra = extra > part ? extra - part : 0;
         }
         ::setenv("KVX_PLATFORM_ROOT", deep.c_str(), 1);
         ASSERT_TRUE(platform::createDirectoryWithIntermediates(root_.runnerHome()));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    std::string out = kUntouched;
    EXPECT_FALSE(GetUserRoamingFolder(out));
    EXPECT_EQ(out, kUntouched);
    tavi_test::reset();
    ::setenv("KVX_PLATFORM_ROOT", root_.path().c_str(), 1);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
