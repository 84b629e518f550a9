// Folder lookups per domain and type, under a sandbox root.
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/testing.h"
#include "platform/users.h"
#include "support/temp_root.h"

namespace platform {
namespace {

// True only for an existing folder; a regular file and a missing path both give false.
bool IsDir(const std::string& path) {
  bool isDirectory = false;
  return fileExists(path, &isDirectory) && isDirectory;
}

// Folder modes depend on the process's umask, so each test runs under 022 and gets the same modes
// on every machine. umask returns the mask it replaces, which TearDown puts back. root_ is
// constructed before SetUp runs, so the sandbox itself is still made under the old mask.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  tavi_test::TempRoot root_;
  mode_t oldMask_ = 0;
};

TEST_F(FoldersTest, LayoutPerDomainAndType) {
  const std::string home = root_.runnerHome();
  const std::string R = root_.path();
  // The system domain's root has to exist beforehand, since findFolder makes the levels below a
  // domain root but not the root. Without this line the System rows that expect a path would find
  // none.
  root_.makeDir("System");
  struct Row {
    Domain domain;
    FolderType type;
    std::optional<std::string> path;
  };
  const Row rows[] = {
      {Domain::User, FolderType::Home, home},
      {Domain::User, FolderType::Library, home + "/Library"},
      {Domain::User, FolderType::ApplicationSupport, home + "/Library/Application Support"},
      {Domain::User, FolderType::Frameworks, home + "/Library/Frameworks"},
      {Domain::User, FolderType::Preferences, home + "/Library/Preferences"},
      {Domain::Local, FolderType::Home, std::nullopt},
      {Domain::Local, FolderType::Library, R + "/Library"},
      {Domain::Local, FolderType::ApplicationSupport, R + "/Library/Application Support"},
      {Domain::Local, FolderType::Frameworks, R + "/Library/Frameworks"},
      {Domain::Local, FolderType::Preferences, std::nullopt},
      {Domain::System, FolderType::Home, std::nullopt},
      {Domain::System, FolderType::Library, R + "/System/Library"},
      {Domain::System, FolderType::ApplicationSupport, R + "/System/Library/Application Support"},
      {Domain::System, FolderType::Frameworks, R + "/System/Library/Frameworks"},
      {Domain::System, FolderType::Preferences, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.domain)) + " " +
                 std::to_string(static_cast<std::uint32_t>(row.type)));
    // Looked up with create first, so the rows expecting no path show that the pair of domain and
    // type has no folder at all, not merely that it is missing on disk.
    auto found = findFolder(row.domain, row.type, true);
    EXPECT_EQ(found, row.path);
    if (row.path) {
      EXPECT_TRUE(IsDir(*row.path));
      // Found again without create, now that it exists.
      EXPECT_EQ(findFolder(row.domain, row.type, false), row.path);
    }
  }
  // A value outside the known folder types gives no path, even when creation is allowed.
  EXPECT_FALSE(findFolder(Domain::User, static_cast<FolderType>(0x61626364), true));
}

// A lookup without create must leave the tree as it was (the configuration
// store relies on a missing local support folder staying missing).
TEST_F(FoldersTest, WithoutCreateMissingFoldersAreNoneAndStayMissing) {
  const std::string R = root_.path();
  EXPECT_FALSE(findFolder(Domain::Local, FolderType::ApplicationSupport, false));
  EXPECT_FALSE(IsDir(R + "/Library"));
  EXPECT_FALSE(findFolder(Domain::User, FolderType::Preferences, false));
  EXPECT_FALSE(IsDir(root_.runnerHome() + "/Library"));
  EXPECT_FALSE(findFolder(Domain::System, FolderType::Frameworks, false));
}

TEST_F(FoldersTest, CreatedLevelsHaveMode0755) {
  auto found = findFolder(Domain::Local, FolderType::ApplicationSupport, true);
  ASSERT_TRUE(found);
  // Checks the level made on the way as well as the last one, since the two could be created with
  // different modes. The 07777 mask also covers the set-id and sticky bits.
  for (const std::string& path : {root_.at("Library"), *found}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
  }
}

// The domain root itself is never made: not a missing home, not a missing
// system folder.
TEST_F(FoldersTest, DomainRootIsNeverCreated) {
  // A user id that is expected to have no account, so its home is named by the number and does not
  // exist. The assertion below confirms that name first; otherwise the missing folder would prove
  // nothing.
  tavi_test::setSimulatedEffectiveUserId(98765);
  ASSERT_EQ(homeFolderOf(98765), root_.at("Users/98765"));
  EXPECT_FALSE(findFolder(Domain::User, FolderType::Home, true));
  EXPECT_FALSE(findFolder(Domain::User, FolderType::Library, true));
  EXPECT_FALSE(IsDir(root_.at("Users/98765")));
  // Unlike in LayoutPerDomainAndType, the System folder was not made here, so even create leaves
  // the lookup without a result.
  EXPECT_FALSE(findFolder(Domain::System, FolderType::Library, true));
  EXPECT_FALSE(IsDir(root_.at("System")));
}

TEST_F(FoldersTest, CreationThroughAFileFails) {
  // A regular file takes the place of Library, so it blocks the longer path as a level in the
  // middle and the shorter one as its last level.
  root_.writeFile("Library", "not a folder");
  EXPECT_FALSE(findFolder(Domain::Local, FolderType::ApplicationSupport, true));
  EXPECT_FALSE(findFolder(Domain::Local, FolderType::Library, true));
}

// path.size() + 1 must fit maxBytes; the check comes before any creation.
TEST_F(FoldersTest, MaxBytesLimit) {
  const std::string home = root_.runnerHome();
  EXPECT_EQ(findFolder(Domain::User, FolderType::Home, false, home.size() + 1), home);
  EXPECT_FALSE(findFolder(Domain::User, FolderType::Home, false, home.size()));
  const std::string support = root_.path() + "/Library/Application Support";
  // One byte too few for the terminating null. The line after it shows that the refused lookup did
  // not even make Library, and with one byte more the same lookup creates the folder.
  EXPECT_FALSE(findFolder(Domain::Local, FolderType::ApplicationSupport, true, support.size()));
  EXPECT_FALSE(IsDir(root_.at("Library")));
  EXPECT_EQ(findFolder(Domain::Local, FolderType::ApplicationSupport, true, support.size() + 1),
            support);
}

// A root deep enough that the support folder needs more than 1023 bytes.
TEST_F(FoldersTest, DefaultLimitIs1024Bytes) {
  std::string deep = root_.path();
  // The suffix is 28 characters long, so the loop stops once the root has at least 996. The
  // support folder's path then has 1024 characters or more and needs at least 1025 bytes with its
  // null, just over the default limit. The root grows in several short levels because a single
  // file name may not be that long.
  while (deep.size() < 1024 - std::string("/Library/Application Support").size()) {
    deep += "/" + std::string(50, 'd');
  }
  // The deep root must exist, as a domain root is not created by a lookup. Otherwise the first
  // lookup would fail for that reason and not because of the limit.
  ASSERT_TRUE(createDirectoryWithIntermediates(deep));
  ::setenv("KVX_PLATFORM_ROOT", deep.c_str(), 1);
  EXPECT_FALSE(findFolder(Domain::Local, FolderType::ApplicationSupport, true));
  // The same lookup succeeds with more room, so only the limit made the one before it fail.
  EXPECT_TRUE(findFolder(Domain::Local, FolderType::ApplicationSupport, true, 4096));
  ::setenv("KVX_PLATFORM_ROOT", root_.path().c_str(), 1);
}

TEST_F(FoldersTest, UserDomainFollowsTheEffectiveUser) {
  const std::string alice = root_.setConsoleUser("alice", 501);
  // The console user alone changes nothing: the runner's folders stay.
  EXPECT_EQ(findFolder(Domain::User, FolderType::Home, false), root_.runnerHome());
  // Guards the checks around it: if both homes were the same folder, they could not show which
  // user was followed.
  EXPECT_NE(root_.runnerHome(), alice);
  ASSERT_TRUE(setEffectiveUserId(501));
  EXPECT_EQ(findFolder(Domain::User, FolderType::Home, false), alice);
  // Only Library is created here; the home itself was already found without create on the line
  // before.
  EXPECT_EQ(findFolder(Domain::User, FolderType::Library, true), alice + "/Library");
  EXPECT_EQ(homeFolderOf(501), alice);
}

// Shows the order in which a home gets its name in the sandbox: the console user's name if the uid
// is theirs, then the name in the passwd entry, then the uid in decimal.
TEST_F(FoldersTest, HomeNamesInTheSandbox) {
  const uid_t runner = ::geteuid();
  struct passwd* entry = ::getpwuid(runner);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(homeFolderOf(runner), root_.at(std::string("Users/") + entry->pw_name));
  // Console user with the runner's uid: its name wins.
  root_.setConsoleUser("carol", runner);
  EXPECT_EQ(homeFolderOf(runner), root_.at("Users/carol"));
  EXPECT_EQ(root_.runnerHome(), root_.at("Users/carol"));
  // Without a console user, the remaining case depends on the passwd entry alone. It runs only if
  // this machine has no account with that uid, since an account would supply a name.
  root_.clearConsoleUser();
  // No passwd entry: the decimal uid.
  if (::getpwuid(54321) == nullptr) {
    EXPECT_EQ(homeFolderOf(54321), root_.at("Users/54321"));
  }
}

// Uses no fixture, because its TempRoot would set up a sandbox. Outside one, the home is the
// folder in the passwd entry, and a uid without an entry has no home, whereas the sandbox would
// name one after the number.
TEST(FoldersRealTest, HomeIsThePasswdFolderOutsideTheSandbox) {
  ::unsetenv("KVX_PLATFORM_ROOT");
  struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(homeFolderOf(::geteuid()), std::string(entry->pw_dir));
  if (::getpwuid(54321) == nullptr) {
    EXPECT_FALSE(homeFolderOf(54321));
  }
}

}  // namespace
}  // namespace platform
