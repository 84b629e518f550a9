// Where the dispatch table is found: next to the host (or in its package's
// resources), in the sibling "P7" folder, then in the maker's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_table_file.h"
#include "dispatch/dispatch_table_location.h"
#include "dispatch/support/dispatch_test_support.h"
#include "platform/testing.h"
#include "support/temp_root.h"

namespace {

using tavi_test::HasLine;

// Both lines are compared as literal text, so their spelling has to match what the library logs.
constexpr char kNotNextToHost[] =
    "Dispatch table Not found parallel to binary, looking into P7 folder";
constexpr char kNotInP7[] =
    "Dispatch table file doesnot in parallel to binary or inside the binary, falling back to VKR "
    "path.";
// Serves as the place to write the table and as the logged path, since this candidate's path has
// no ".." in it.
constexpr char kMakerTable[] = "Library/Application Support/Velmo/TAVI/Nuvapp/P7/dispatchtable.xml";

// One layout of bundle and table, with the candidate that must be found and the log lines that
// show how far the search went.
struct Candidate {
  const char* name;
  const char* bundle;     // relative to the root
  const char* tableFile;  // relative to the root; null: no table anywhere
  // The path as logged, relative to the root (null: not found).
  const char* loggedPath;
  // True whenever the search got past the first candidate, so also in the rows where the table is
  // found later or nowhere.
  bool searchedP7;
  bool searchedMaker;
};

TEST(DispatchTableLocation, FirstExistingCandidateWins) {
  // Paths are expected as they are joined, not tidied: the parent is the bundle path plus "/../",
  // and the next part brings its own slash, hence "..//". "Applications/Host.app/..//../P7"
  // therefore means the P7 folder beside Applications.
  const Candidate rows[] = {
      {"next to the host", "Applications/Host.app", "Applications/dispatchtable.xml",
       "Applications/Host.app/..//dispatchtable.xml", false, false},
      {"inside the enclosing package's resources", "Outer.app/Inner.app",
       "Outer.app/Contents/Resources/dispatchtable.xml",
       "Outer.app/Inner.app/..//Contents/Resources/dispatchtable.xml", false, false},
      {"in the sibling P7 folder", "Applications/Host.app", "P7/dispatchtable.xml",
       "Applications/Host.app/..//../P7/dispatchtable.xml", true, false},
      {"in the maker's folder", "Applications/Host.app", kMakerTable, kMakerTable, true, true},
      {"nowhere", "Applications/Host.app", nullptr, nullptr, true, true},
  };
  tavi_test::TempRoot root;
  tavi_test::InstallTestKey(root);
  tavi_test::DispatchLogCapture capture;
  for (const Candidate& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what earlier rows left behind. Otherwise the table next to the host from the first
    // row would win in every later row that uses the same bundle.
    for (const char* placed :
         {"Applications", "Outer.app", "P7", "Library/Application Support/Velmo/TAVI"}) {
      tavi_test::RemoveTree(root.at(placed));
    }
    // The bundle has to exist on disk, because a path through "Host.app/.." resolves only when
    // Host.app is there.
    root.makeDir(row.bundle);
    tavi_test::setMainBundlePath(root.at(row.bundle));
    if (row.tableFile != nullptr) root.writeFile(row.tableFile, tavi_test::SignedTableFile());

    std::string path;
    // The lookup is first called by itself to check the exact path. The log is cleared afterwards,
    // so the lines checked below come from the full load alone.
    const DispatchTableResult found = FindDispatchTableFile(path);
    if (row.loggedPath != nullptr) {
      EXPECT_EQ(found, DispatchTableResult::kLoaded);
      EXPECT_EQ(path, root.at(row.loggedPath));
    } else {
      EXPECT_EQ(found, DispatchTableResult::kNotFound);
    }

    // The whole load, as a session runs it.
    capture.clear();
    // A new client for each row, so no addresses from an earlier table can satisfy the check on
    // gm().
    DispatchClient client;
    const DispatchTableResult loaded = client.loadLocalDispatchTable();
    const auto log = capture.lines();
    EXPECT_EQ(HasLine(log, "INFO", kNotNextToHost), row.searchedP7) << tavi_test::Describe(log);
    // This line appears only once P7 has failed too, so the row with the table in P7 expects the
    // first line without this one.
    EXPECT_EQ(HasLine(log, "INFO", kNotInP7), row.searchedMaker);
    if (row.loggedPath != nullptr) {
      EXPECT_EQ(loaded, DispatchTableResult::kLoaded);
      EXPECT_TRUE(HasLine(log, "INFO",
                          "Dispatch table loaded from path: " + root.at(row.loggedPath) + " "));
      // Shows that the file was read and parsed, not merely located.
      EXPECT_EQ(client.gm().at("IngestAnalytics"), tavi_test::kIngestAddress);
    } else {
      EXPECT_EQ(loaded, DispatchTableResult::kNotFound);
      EXPECT_TRUE(HasLine(log, "FATAL", "Dispatch table file doesnot exists in VKR."));
      EXPECT_TRUE(HasLine(log, "INFO", "(re)load Local Dispatch Table status-[3]."));
    }
  }
}

// All three tables are validly signed and differ only in the value of IsStage, which tells which
// of them was read.
TEST(DispatchTableLocation, NextToTheHostComesBeforeTheMakersFolder) {
  tavi_test::TempRoot root;
  tavi_test::InstallTestKey(root);
  tavi_test::PrepareMainBundle(root);
  const std::string local =
      "<DispatchTable version=\"1.0\"><Table "
      "scope=\"GM\"><IsStage>local</IsStage></Table></DispatchTable>";
  const std::string maker =
      "<DispatchTable version=\"1.0\"><Table "
      "scope=\"GM\"><IsStage>maker</IsStage></Table></DispatchTable>";
  root.writeFile("Applications/dispatchtable.xml", tavi_test::SignedTableFile(local));
  root.writeFile("P7/dispatchtable.xml", tavi_test::SignedTableFile(maker));
  root.writeFile(kMakerTable, tavi_test::SignedTableFile(maker));
  DispatchClient client;
  ASSERT_EQ(client.loadLocalDispatchTable(), DispatchTableResult::kLoaded);
  EXPECT_EQ(client.gm().at("IsStage"), "local");
}

// The result is the same as for a table that is nowhere; only the FATAL line tells the two cases
// apart.
TEST(DispatchTableLocation, UnavailableMakersFolderGivesThree) {
  tavi_test::TempRoot root;
  tavi_test::DispatchLogCapture capture;
  tavi_test::PrepareMainBundle(root);
  // A file where the local Application Support folder belongs: it cannot be made.
  root.writeFile("Library/Application Support", "not a folder");
  // No table lies next to the host or in P7, so the search does reach the maker's folder.
  DispatchClient client;
  EXPECT_EQ(client.loadLocalDispatchTable(), DispatchTableResult::kNotFound);
  EXPECT_TRUE(
      HasLine(capture.lines(), "FATAL", "Failed to get VKR path to read the dispatch table."));
}

// Checks the steps behind the first candidate one by one, with the host inside another package.
TEST(DispatchTableLocation, FolderFunctions) {
  tavi_test::TempRoot root;
  root.makeDir("Outer.app/Inner.app");
  tavi_test::setMainBundlePath(root.at("Outer.app/Inner.app"));
  EXPECT_EQ(GetMainBundleParentPath(), root.at("Outer.app/Inner.app/../"));
  std::string folder;
  EXPECT_EQ(GetLocalDispatchTableFolder(folder), DispatchTableResult::kLoaded);
  // Contents/Resources was never made in this root: the folder is chosen because the parent is a
  // package, not because the resources exist.
  EXPECT_EQ(folder, root.at("Outer.app/Inner.app/..//Contents/Resources"));
  EXPECT_TRUE(IsFilePackage(root.at("Outer.app").c_str()));
  EXPECT_FALSE(IsFilePackage(nullptr));

  // Without a bundle path there is no parent to start from, and the folder lookup reports that
  // with a result of its own rather than kNotFound.
  tavi_test::setMainBundlePath(std::nullopt);
  EXPECT_EQ(GetMainBundleParentPath(), std::nullopt);
  EXPECT_EQ(GetLocalDispatchTableFolder(folder), DispatchTableResult::kNoMainBundlePath);
}

DispatchTableFileIdentity FolderIdentity(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return IdentityOf(status);
}

// The package answer is kept with the identity of the folder it was given
// for: a folder renamed out of its package name (a rename changes its change
// time) and a link that now leads to another folder are asked again.
TEST(DispatchTableLocation, PackageAnswerFollowsRenamesAndLinks) {
  tavi_test::TempRoot root;
  root.makeDir("Box.app/Inner");
  root.makeDir("Plain/Inner");
  const std::string link = root.at("Current");
  ASSERT_EQ(::symlink(root.at("Box.app/Inner").c_str(), link.c_str()), 0);
  const std::string asked = link + "/../";
  // Until the folder's change time is behind the clock tick, nothing is kept;
  // ask until it is, so that the answers below come from the kept one.
  for (int i = 0; i < 200 && !IsSettledIdentity(FolderIdentity(root.at("Box.app")), FileClockNow());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(IsFilePackage(asked.c_str()));
  EXPECT_TRUE(IsFilePackage(asked.c_str()));

  // The link now leads into a plain folder.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(root.at("Plain/Inner").c_str(), link.c_str()), 0);
  EXPECT_FALSE(IsFilePackage(asked.c_str()));

  // Back into the package, then the package renamed to a plain name.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(root.at("Box.app/Inner").c_str(), link.c_str()), 0);
  EXPECT_TRUE(IsFilePackage(asked.c_str()));
  ASSERT_EQ(::rename(root.at("Box.app").c_str(), root.at("Box").c_str()), 0);
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(root.at("Box/Inner").c_str(), link.c_str()), 0);
  EXPECT_FALSE(IsFilePackage(asked.c_str()));
  // A path that names nothing, and a file, are no packages.
  EXPECT_FALSE(IsFilePackage(root.at("Gone.app").c_str()));
  root.writeFile("File.app", "x");
  EXPECT_FALSE(IsFilePackage(root.at("File.app").c_str()));
}

}  // namespace
