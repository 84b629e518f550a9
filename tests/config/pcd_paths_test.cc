// Path joining, entry tests, folder making and the permission repair of the
// PCD databases' folders and files.
#include "config/pcd_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/pcd_permissions.h"
#include "config/support/pcd_fixture.h"
#include "platform/admin_group.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"

using tavi::config::PCDCreateFolderTree;
using tavi::config::PCDIsAboveMakerFolder;
using tavi::config::PCDIsDirectory;
using tavi::config::PCDIsRegularFile;
using tavi::config::PCDMakeFolder;
using tavi::config::PCDParentFolder;
using tavi::config::PCDPathExists;
using tavi::config::PCDPathJoin;
using tavi::config::PCDRepairPermissions;
using tavi::config::PCDResolveFolderChain;

namespace {

using tavi_test::ModeOf;
using tavi_test::PCDRoot;

// The temporary stream closes before the function returns, leaving an empty file. A file already
// at the path is truncated, and a missing parent folder goes unreported.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary); }

TEST(PCDPathJoinTest, JoinsAndKeepsTheLengthRule) {
  struct Row {
    std::string a;
    std::string b;
    bool ok;
    std::string joined;
  };
  const std::string a1000(1000, 'a');
  // Slashes where the parts meet collapse to one, while a trailing slash of b stays: "/x/" and
  // "/y/" give "/x/y/". An empty b adds no slash, but a b of "/" leaves one. An empty a counts as
  // the root, so "y" becomes "/y".
  const Row rows[] = {
      {"/x", "y", true, "/x/y"},
      {"/x/", "y", true, "/x/y"},
      {"/x", "/y", true, "/x/y"},
      {"/x", "///y", true, "/x/y"},
      {"/x/", "/y/", true, "/x/y/"},
      {"/x", "", true, "/x"},
      {"/x", "/", true, "/x/"},
      {"", "y", true, "/y"},
      {"/", "y", true, "/y"},
      // The rule counts a and b: 1024 bytes together fit, even though the
      // joined text then needs one byte more.
      {a1000, std::string(24, 'b'), true, a1000 + "/" + std::string(24, 'b')},
      {a1000, std::string(25, 'b'), false, "untouched"},
      {std::string(1025, 'a'), "", false, "untouched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.a.substr(0, 20) + "' + '" + row.b.substr(0, 20) + "'");
    // A preset text shows whether a refused join writes its output: after false the caller's
    // string must still hold what it held before.
    std::string out = "untouched";
    EXPECT_EQ(PCDPathJoin(row.a, row.b, &out), row.ok);
    EXPECT_EQ(out, row.joined);
  }
}

TEST(PCDPathJoinTest, ParentFolderIsDirname) {
  struct Row {
    const char* path;
    const char* parent;
  };
  // A trailing slash is not a component, so "/a/b/" gives "/a" and not "/a/b". "/" is its own
  // parent and a bare name ends at ".", so a loop that climbs by this function must stop at those
  // two values.
  const Row rows[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"", "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string parent;
    ASSERT_TRUE(PCDParentFolder(row.path, &parent));
    EXPECT_EQ(parent, row.parent);
  }
}

// Links are neither files nor folders: a link planted at a database path or
// on its folder chain must not be taken for the real thing.
TEST(PCDEntryTest, TestsEntriesWithoutFollowingLinks) {
  PCDRoot pcd;
  const std::string base = pcd.root().makeDir("entries");
  Touch(base + "/file");
  pcd.root().makeDir("entries/folder");
  ::symlink((base + "/file").c_str(), (base + "/link-to-file").c_str());
  ::symlink((base + "/folder").c_str(), (base + "/link-to-folder").c_str());
  ::symlink((base + "/nowhere").c_str(), (base + "/dangling").c_str());
  ::mkfifo((base + "/fifo").c_str(), 0600);
  struct Row {
    const char* name;
    bool exists;
    bool regular;
    bool folder;
  };
  // A dangling link exists, because the question is about the entry at the path and not its
  // target. The fifo shows that an entry which is no folder need not be a regular file either.
  const Row rows[] = {
      {"file", true, true, false},          {"folder", true, false, true},
      {"link-to-file", true, false, false}, {"link-to-folder", true, false, false},
      {"dangling", true, false, false},     {"fifo", true, false, false},
      {"absent", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = base + "/" + row.name;
    EXPECT_EQ(PCDPathExists(path), row.exists);
    EXPECT_EQ(PCDIsRegularFile(path), row.regular);
    EXPECT_EQ(PCDIsDirectory(path), row.folder);
  }
}

TEST(PCDFolderTest, FolderChainMustBeRealFolders) {
  PCDRoot pcd;
  const std::string base = pcd.root().makeDir("chain/a/b");
  // The link's target has a real b inside, so "chain/link/b" would be found if links were
  // followed. Its code 4 therefore comes from the link and not from a missing folder.
  pcd.root().makeDir("elsewhere/b");
  ::symlink(pcd.root().at("elsewhere").c_str(), pcd.root().at("chain/link").c_str());
  Touch(pcd.root().at("chain/file"));
  struct Row {
    std::string folder;
    int code;
  };
  const Row rows[] = {
      {pcd.root().at("chain/a/b"), 0},    {pcd.root().at("chain//a///b/"), 0},
      {pcd.root().at("chain/link"), 4},    // the folder itself is a link
      {pcd.root().at("chain/link/b"), 4},  // a link on the way
      {pcd.root().at("chain/file"), 4},   {pcd.root().at("chain/missing"), 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    std::string resolved = "untouched";
    EXPECT_EQ(PCDResolveFolderChain(row.folder, &resolved), row.code);
    // With no maker's folder on the path, success hands back the caller's spelling unchanged,
    // doubled and trailing slashes included. A refusal leaves the output alone.
    EXPECT_EQ(resolved, row.code == 0 ? row.folder : "untouched");
  }
}

// Above the maker's folder the links are the system's own (a /Library or a
// sandbox root reached through one) and are resolved; from the maker's folder
// down, where the databases live, a link is refused as before.
TEST(PCDFolderTest, LinksAboveTheMakersFolderAreResolved) {
  tavi_test::TempRoot root;
  tavi_test::setSimulatedEffectiveUserId(0);
  const std::string real = root.makeDir("real/Library/Application Support/Velmo/Velmo PCD/cache");
  // This link stands in for a system link above the maker's folder. The paths tested below go
  // through it, so none of them can succeed unless it is resolved.
  ASSERT_EQ(::symlink(root.at("real/Library").c_str(), root.at("Library").c_str()), 0);
  root.makeDir("real/Library/Application Support/Velmo/other");
  // A relative target is read from the folder that holds the link, so this points at the real
  // sibling made just before. Rows through it are refused for being a link.
  ASSERT_EQ(::symlink("other", root.at("Library/Application Support/Velmo/linked").c_str()), 0);
  char buffer[PATH_MAX];
  // The temporary root may itself lie behind a link, as on macOS where /var leads to /private/var,
  // so the expected path is taken from realpath and not from the root's own text.
  ASSERT_NE(::realpath(real.c_str(), buffer), nullptr);
  const std::string realCache = buffer;
  const std::string maker = root.at("Library/Application Support/Velmo");
  struct Row {
    std::string folder;
    int code;
    std::string resolved;
  };
  // Here the output is the canonical path, so the doubled and trailing slashes vanish. The last
  // row would lead back to an existing folder, yet a ".." below the maker's folder is refused with
  // 4.
  const Row rows[] = {
      {maker + "/Velmo PCD/cache", 0, realCache},
      {maker + "//Velmo PCD/cache/", 0, realCache},
      {maker + "/linked", 4, ""},         // a link below the maker's folder
      {maker + "/linked/deeper", 4, ""},  // and on the way below it
      {maker + "/Velmo PCD/missing", 4, ""},
      {maker + "/Velmo PCD/../Velmo PCD", 4, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    std::string resolved = "untouched";
    EXPECT_EQ(PCDResolveFolderChain(row.folder, &resolved), row.code);
    EXPECT_EQ(resolved, row.code == 0 ? row.resolved : "untouched");
  }
  EXPECT_TRUE(PCDIsAboveMakerFolder(root.at("Library/Application Support")));
  EXPECT_TRUE(PCDIsAboveMakerFolder(root.at("Library")));
  EXPECT_FALSE(PCDIsAboveMakerFolder(maker));
  EXPECT_FALSE(PCDIsAboveMakerFolder(maker + "/Velmo PCD"));
  // This path begins with the same characters as a true ancestor but is a different folder, so the
  // comparison has to respect whole components. The maker's folder does not count as above itself.
  EXPECT_FALSE(PCDIsAboveMakerFolder(root.at("Library/Application Supportx")));

  // The maker's folder itself may not be a link either.
  ASSERT_EQ(::rename(root.at("real/Library/Application Support/Velmo").c_str(),
                     root.at("real/Velmo").c_str()),
            0);
  // The link leads to the very tree that resolved a moment ago, so the only change is that the
  // maker's folder is now reached through a link.
  ASSERT_EQ(::symlink(root.at("real/Velmo").c_str(), maker.c_str()), 0);
  std::string resolved;
  EXPECT_EQ(PCDResolveFolderChain(maker + "/Velmo PCD/cache", &resolved), 4);
}

TEST(PCDFolderTest, CreatesTheTreeWithModeWhateverTheUmask) {
  PCDRoot pcd;
  // Without the mode set after mkdir, a strict umask would leave the folders
  // closed to the other users who share the cache.
  const mode_t saved = ::umask(077);
  const std::string deep = pcd.root().at("tree/one/two");
  const int result = PCDCreateFolderTree(deep);
  // The umask can only be read by setting it, so one call restores the saved value and returns the
  // one in force. It comes before the expectations so that nothing can leave the strict mask
  // behind for later tests. Under 077 a plain mkdir with 0775 would give 0700.
  const mode_t during = ::umask(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(during, 077u) << "the process umask must not be changed";
  EXPECT_EQ(ModeOf(pcd.root().at("tree")), 0775u);
  EXPECT_EQ(ModeOf(pcd.root().at("tree/one")), 0775u);
  EXPECT_EQ(ModeOf(deep), 0775u);
  EXPECT_EQ(PCDCreateFolderTree(deep), 0) << "an existing folder";
}

TEST(PCDFolderTest, TreeRefusesNonFoldersOnTheWay) {
  PCDRoot pcd;
  Touch(pcd.root().at("plain"));
  pcd.root().makeDir("real");
  ::symlink(pcd.root().at("real").c_str(), pcd.root().at("link").c_str());
  struct Row {
    const char* relative;
    int code;
  };
  // Both the last component and one on the way are tried, as a file and as a link. The deeper link
  // row would create two folders in the link's target if the walk followed it.
  const Row rows[] = {{"plain", 4}, {"plain/sub", 4}, {"link", 4}, {"link/sub/deeper", 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    EXPECT_EQ(PCDCreateFolderTree(pcd.root().at(row.relative)), row.code);
  }
  EXPECT_FALSE(tavi_test::Exists(pcd.root().at("real/sub"))) << "made through the link";
}

TEST(PCDFolderTest, MakeFolderMapsErrors) {
  PCDRoot pcd;
  Touch(pcd.root().at("file"));
  pcd.root().makeDir("folder");
  struct Row {
    std::string path;
    int code;
  };
  // One call makes one level, so a missing parent is an error here, whereas the tree function
  // creates it. A folder already present counts as success. The 300-character name exceeds the
  // usual limit of 255 for one component and gets a code apart from the path errors.
  const Row rows[] = {
      {pcd.root().at("new"), 0},
      {pcd.root().at("folder"), 0},                // EEXIST, a folder
      {pcd.root().at("file"), 4},                  // EEXIST, not a folder
      {pcd.root().at("missing/new"), 4},           // ENOENT
      {pcd.root().at("file/new"), 4},              // ENOTDIR
      {pcd.root().at(std::string(300, 'n')), 10},  // ENAMETOOLONG
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.substr(row.path.rfind('/')));
    EXPECT_EQ(PCDMakeFolder(row.path), row.code);
  }
}

TEST(PCDFolderTest, OnlyRootMakesFolders) {
  PCDRoot pcd;
  // Only the simulated user changes, while the process can still write in the temporary root. The
  // 11 thus comes from the check on the user, and nothing may have been created by then.
  tavi_test::setSimulatedEffectiveUserId(501);
  EXPECT_EQ(PCDMakeFolder(pcd.root().at("new")), 11);
  EXPECT_EQ(PCDCreateFolderTree(pcd.root().at("new/sub")), 11);
  EXPECT_FALSE(tavi_test::Exists(pcd.root().at("new")));
}

TEST(PCDFolderTest, DeniedMkdirIs11) {
  PCDRoot pcd;
  const std::string closed = pcd.root().makeDir("closed");
  ::chmod(closed.c_str(), 0555);
  // As root, mkdir ignores the mode bits: drop to another user in a child.
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess&) {
    // Dropping the user in the child leaves the test process with its own rights. 99 is none of
    // the codes expected here, so a failed drop cannot pass for a denial. An ordinary user needs
    // no drop, since the mode bits already bind it.
    if (::geteuid() == 0 && ::seteuid(65534) != 0) return 99;
    return PCDMakeFolder(closed + "/new");
  });
  const int status = child.wait();
  // The exit status means something only after a normal exit; a child killed by a signal must fail
  // here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);
}

struct Entry {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
};

Entry EntryOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  // The mask drops the file type but keeps the sticky bit, so a folder's 041777 reads as 01777.
  // Because lstat is used, a link would be described itself and not its target.
  return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink};
}

TEST(PCDPermissionsTest, RepairGivesOwnerAndModes) {
  // Giving files to another owner needs real root, whatever user is simulated. Without it the
  // ownership checks are skipped and only the modes are compared.
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* name;
    bool shared;
    bool simulatedRoot;
    mode_t folderMode;
    mode_t fileMode;
  };
  // The sticky bit lets all users create files in the shared folder while keeping them from
  // deleting or renaming each other's. The unshared database stays writable by its owner alone.
  const Row rows[] = {
      {"master as root", false, true, 0755, 0644},
      {"cache as root", true, true, 01777, 0666},
      {"cache as another user", true, false, 01777, 0666},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot pcd;
    const std::string folder = pcd.root().makeDir("db");
    const std::string file = folder + "/x.db";
    Touch(file);
    ::chmod(folder.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    if (root) {
      ::chown(folder.c_str(), 1234, 1234);
      ::chown(file.c_str(), 1234, 1234);
    }
    // The simulated user matches the owner set above. Without root the repair still widens the
    // modes and returns 0, but owner and group must stay at 1234.
    if (!row.simulatedRoot) tavi_test::setSimulatedEffectiveUserId(1234);
    EXPECT_EQ(PCDRepairPermissions(folder, "x.db", row.shared), 0);
    const Entry folderEntry = EntryOf(folder);
    const Entry fileEntry = EntryOf(file);
    EXPECT_EQ(folderEntry.mode, row.folderMode);
    EXPECT_EQ(fileEntry.mode, row.fileMode);
    if (root) {
      const uid_t uid = row.simulatedRoot ? 0 : 1234;
      const gid_t gid = row.simulatedRoot ? platform::adminGroupId() : 1234;
      EXPECT_EQ(folderEntry.uid, uid);
      EXPECT_EQ(folderEntry.gid, gid);
      EXPECT_EQ(fileEntry.uid, uid);
      EXPECT_EQ(fileEntry.gid, gid);
    }
  }
}

// A link or a second name planted at the file's path would carry the owner
// and the world-writable mode onto another file.
TEST(PCDPermissionsTest, RepairLeavesLinkedFilesAlone) {
  struct Row {
    const char* name;
    bool hardLink;
  };
  const Row rows[] = {{"symbolic link", false}, {"hard link", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot pcd;
    const std::string folder = pcd.root().makeDir("db");
    const std::string victim = pcd.root().at("victim");
    Touch(victim);
    ::chmod(victim.c_str(), 0600);
    const std::string file = folder + "/cache.db";
    // A hard link looks like any regular file to lstat, so a test of the type catches only the
    // symbolic link. What gives the second name away is a link count of 2.
    if (row.hardLink) {
      ASSERT_EQ(::link(victim.c_str(), file.c_str()), 0);
    } else {
      ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    }
    const Entry before = EntryOf(victim);
    // Skipping the file is not an error: the result is 0, so a caller cannot learn from it that
    // the file kept its old mode.
    EXPECT_EQ(PCDRepairPermissions(folder, "cache.db", true), 0);
    const Entry after = EntryOf(victim);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(ModeOf(folder), 01777u) << "the folder itself is still repaired";
  }
}

TEST(PCDPermissionsTest, RepairLeavesALinkedFolderAlone) {
  PCDRoot pcd;
  const std::string target = pcd.root().makeDir("target");
  ::chmod(target.c_str(), 0700);
  const std::string folder = pcd.root().at("link");
  ::symlink(target.c_str(), folder.c_str());
  // A linked folder is passed over with 0 as well. Following it would turn the target's 0700 into
  // the shared 01777 and open it to everyone.
  EXPECT_EQ(PCDRepairPermissions(folder, "cache.db", true), 0);
  EXPECT_EQ(ModeOf(target), 0700u);
}

}  // namespace
