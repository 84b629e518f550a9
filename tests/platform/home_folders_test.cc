// The one walk below a home: which home a path lies in, levels made and
// given away, and links or other entries planted at any level refused
// without anything made where they point.
#include "platform/home_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/testing.h"
#include "platform/users.h"
#include "support/temp_root.h"

namespace platform {
namespace {

// Tests walkHomeFolder, homeContaining and folderPathOf on real folders in a temporary root. Each
// test builds one or more homes there, walks a path, then looks at the disk separately with lstat,
// access or opendir, so what a walk made or left alone counts as much as what it returned. The
// fixture gives each test a fresh root and a fixed umask. StatusOf uses lstat, so a link shows up
// as itself and not as the folder behind it.
struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A folder that cannot be opened counts as not empty, so a target that has vanished fails the
// check. Names starting with a dot are not counted, which leaves out "." and "..".
bool IsEmptyFolder(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return false;
  int entries = 0;
  while (const dirent* entry = ::readdir(folder)) entries += entry->d_name[0] != '.';
  ::closedir(folder);
  return entries == 0;
}

class HomeFoldersTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old one is kept for TearDown to put back. With
  // 022 the modes tested below stay whole: 0755 and 0700 have no group or other write bit to lose.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  tavi_test::TempRoot root_;
  mode_t oldMask_ = 0;
};

TEST_F(HomeFoldersTest, HomeContainingNamesTheConsoleUsersHomeThenTheProcesssOwn) {
  const std::string own = root_.runnerHome();
  const uid_t ownUid = effectiveUserId();
  // The offset keeps the console user's uid apart from the process's own whoever runs the test, so
  // the user field shows which of the two homes was matched.
  const std::string alice = root_.setConsoleUser("alice", ownUid + 4242);
  struct Row {
    std::string path;
    std::optional<std::string> home;
    uid_t user;
  } rows[] = {
      {alice + "/Library/Logs", alice, ownUid + 4242},
      {alice + "//Library/", alice, ownUid + 4242},
      {own + "/Library", own, ownUid},
      {alice, std::nullopt, 0},  // the home itself is not below it
      {alice + "x/Library", std::nullopt, 0},
      {alice + "/Library/../../bob", std::nullopt, 0},
      {alice + "/./Library", std::nullopt, 0},
      {root_.at("Library/Logs"), std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    std::optional<UserHome> home = homeContaining(row.path);
    ASSERT_EQ(home.has_value(), row.home.has_value());
    // Rows without a home end here; the 0 in their user column is only a filler and is not
    // compared.
    if (!home) continue;
    EXPECT_EQ(home->path, *row.home);
    EXPECT_EQ(home->user, row.user);
  }
}

TEST_F(HomeFoldersTest, MakesOnlyTheLastLevelsAndOpensTheFolder) {
  const std::string home = root_.runnerHome();
  // Only the last level, TAVI, may be made. Library does not exist yet, so the walk must stop with
  // kMissing and leave no Library behind.
  HomeWalk walk = walkHomeFolder(home + "/Library/Application Support/Velmo/TAVI", 1, 0700);
  EXPECT_EQ(walk.error, HomeWalkError::kMissing);
  EXPECT_EQ(::access((home + "/Library").c_str(), F_OK), -1);

  // Two levels are allowed and two are missing, Library and Application Support. The trailing
  // slash must not count as a level of its own, or Library would fall outside the allowance.
  walk = walkHomeFolder(home + "/Library/Application Support/", 2, 0755);
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk.home.path, home);
  EXPECT_EQ(StatusOf(home + "/Library").st_mode & 07777, 0755u);
  // makeDir takes a path relative to the root, so the root's path and its slash are cut off. With
  // Velmo made here, TAVI is the single level left for the next walk.
  root_.makeDir(home.substr(root_.path().size() + 1) + "/Library/Application Support/Velmo");
  walk = walkHomeFolder(home + "/Library/Application Support/Velmo/TAVI", 1, 0700);
  ASSERT_TRUE(walk);
  const struct stat made = StatusOf(home + "/Library/Application Support/Velmo/TAVI");
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  struct stat opened {};
  ASSERT_EQ(::fstat(walk.folder.get(), &opened), 0);
  // Equal inode numbers tie the returned descriptor to the folder found at that path.
  EXPECT_EQ(opened.st_ino, made.st_ino);
  // Its kernel name has no link on it and names the same folder.
  EXPECT_EQ(folderPathOf(walk.folder.get()), home + "/Library/Application Support/Velmo/TAVI");

  EXPECT_EQ(walkHomeFolder(root_.at("elsewhere/TAVI"), 1, 0700).error, HomeWalkError::kNotInAHome);
  EXPECT_EQ(::access(root_.at("elsewhere").c_str(), F_OK), -1);
}

// A root host with the console user of another uid: a link at any level of
// the walk (or a file, a FIFO) is refused, and nothing is made in the
// root-only folder it points to.
TEST_F(HomeFoldersTest, AnythingButAFolderAtAnyLevelIsRefusedAndNothingIsMadeThrough) {
  const std::string home = root_.setConsoleUser("alice", effectiveUserId() + 4242);
  const std::string tavi = home + "/Library/Application Support/Velmo/TAVI";
  const char* const levels[] = {"Library", "Library/Application Support",
                                "Library/Application Support/Velmo",
                                "Library/Application Support/Velmo/TAVI"};
  enum class Planted { kLink, kDanglingLink, kFile, kFifo };
  int number = 0;
  // Four levels times four kinds of entry give 16 cases, each with its own numbered target folder.
  for (const char* level : levels) {
    for (Planted planted :
         {Planted::kLink, Planted::kDanglingLink, Planted::kFile, Planted::kFifo}) {
      SCOPED_TRACE(std::string(level) + " #" + std::to_string(static_cast<int>(planted)));
      // Clears the entry planted in the previous pass, which would otherwise block this one.
      tavi_test::RemoveTree(home + "/Library");
      // A root-only folder: a walk through the link would make its levels
      // there.
      const std::string target = root_.makeDir("root-only" + std::to_string(++number));
      ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
      const std::string at = home + "/" + level;
      // Makes the parent of the planted entry, as a path relative to the root. With a root of /r
      // and an entry at /r/Users/alice/Library, the last slash is at 14, so 14 - 2 - 1 = 11
      // characters remain: Users/alice.
      root_.makeDir(at.substr(root_.path().size() + 1, at.rfind('/') - root_.path().size() - 1));
      switch (planted) {
        case Planted::kLink:
          ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
          break;
        case Planted::kDanglingLink:
          // The link's target is a missing name inside the watched folder, so making a level
          // through the link would leave an entry there for IsEmptyFolder to find.
          ASSERT_EQ(::symlink((target + "/missing").c_str(), at.c_str()), 0);
          break;
        case Planted::kFile:
          root_.writeFile(at.substr(root_.path().size() + 1), "not a folder");
          break;
        case Planted::kFifo:
          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
      }
      // All four levels may be made, so the refusal can only come from the planted entry and not
      // from the level limit.
      const HomeWalk walk = walkHomeFolder(tavi, 4, 0700);
      EXPECT_EQ(walk.error, HomeWalkError::kNotAPlainFolder);
      EXPECT_FALSE(walk.folder);
      EXPECT_TRUE(IsEmptyFolder(target));
    }
  }
}

TEST_F(HomeFoldersTest, LevelsMadeByRootInAnotherUsersHomeAreHers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  const uid_t alice = 54321;
  const std::string home = root_.setConsoleUser("alice", alice);
  // An existing level stays whose it was.
  root_.makeDir("Users/alice/Library");
  // The allowance covers both levels, but Library was already made by the test as root and keeps
  // uid 0. Only Logs is new, and only Logs goes to alice.
  ASSERT_TRUE(walkHomeFolder(home + "/Library/Logs", 2, 0700));
  EXPECT_EQ(StatusOf(home + "/Library").st_uid, 0u);
  EXPECT_EQ(StatusOf(home + "/Library/Logs").st_uid, alice);
  // In the process's own home nothing is given away.
  ASSERT_TRUE(walkHomeFolder(root_.runnerHome() + "/Library/Logs", 2, 0700));
  EXPECT_EQ(StatusOf(root_.runnerHome() + "/Library/Logs").st_uid, ::geteuid());
}

TEST_F(HomeFoldersTest, AHomeReachedThroughALinkIsTheSystemsOwnAndFollowed) {
  const std::string real = root_.makeDir("volumes/alice");
  ASSERT_EQ(::symlink(real.c_str(), root_.at("Users/alice").c_str()), 0);
  ::setenv("KVX_PLATFORM_CONSOLE_USER", ("alice:" + std::to_string(::geteuid())).c_str(), 1);
  // The link is the home itself, not a level below it, so the walk goes through it. The folder's
  // name then shows the real path under volumes/alice.
  const HomeWalk walk = walkHomeFolder(root_.at("Users/alice/Library/Logs"), 2, 0700);
  ASSERT_TRUE(walk);
  EXPECT_EQ(folderPathOf(walk.folder.get()), real + "/Library/Logs");
}

TEST_F(HomeFoldersTest, ARemovedFolderHasNoName) {
  const std::string folder = root_.makeDir("gone");
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_EQ(folderPathOf(fd.get()), folder);
  // The open descriptor keeps the folder alive after its removal, but no path leads to it any
  // more, so the answer must be nullopt and not the old name.
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  EXPECT_EQ(folderPathOf(fd.get()), std::nullopt);
  EXPECT_EQ(folderPathOf(-1), std::nullopt);
}

}  // namespace
}  // namespace platform
