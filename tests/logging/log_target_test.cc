// The file target: where its file lies, how it is opened, and the marker
// files that lower its level.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_level.h"
#include "logging/log_paths.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "platform/testing.h"
#include "platform/users.h"
#include "support/logging_fixture.h"

namespace {

using tavi::LogTargetRegistry;
using tavi_test::ReadLines;

// Adds nothing to the shared logging fixture but a suite name of its own. The tests rely on the
// fixture's sandbox root and its logs folder, and those that try several layouts make a further
// root for each row.
class LogTargetTest : public tavi_test::LoggingTest {};

// Marker files in the logs folder, in their order of precedence.
TEST_F(LogTargetTest, MarkerFilesLowerTheLevel) {
  // The order is tavilib.trace, tavilib.debug, kdu.trace, kdu.debug, and the first one that is a
  // file decides. A trace marker sets 10 whatever was requested, so 0 rises to 10. A debug marker
  // only lowers: 30 becomes 20, but 10 stays, and the search still ends there. A folder with a
  // marker's name is passed over.
  struct Row {
    const char* name;
    std::vector<std::string> files;    // made in the logs folder
    std::vector<std::string> folders;  // made in the logs folder
    std::int32_t requested;
    std::int32_t expected;
  } rows[] = {
      {"no marker", {}, {}, 30, 30},
      {"own trace marker over 30", {"tavilib.trace"}, {}, 30, 10},
      {"own trace marker over 0", {"tavilib.trace"}, {}, 0, 10},
      {"own debug marker over 30", {"tavilib.debug"}, {}, 30, 20},
      {"own debug marker keeps 20", {"tavilib.debug"}, {}, 20, 20},
      {"own debug marker keeps 10", {"tavilib.debug"}, {}, 10, 10},
      {"own debug marker ends the search", {"tavilib.debug", "kdu.trace"}, {}, 20, 20},
      {"own trace before own debug", {"tavilib.trace", "tavilib.debug"}, {}, 30, 10},
      {"kdu.trace", {"kdu.trace"}, {}, 40, 10},
      {"kdu.trace before kdu.debug", {"kdu.trace", "kdu.debug"}, {}, 30, 10},
      {"kdu.debug over 40", {"kdu.debug"}, {}, 40, 20},
      {"kdu.debug keeps 15", {"kdu.debug"}, {}, 15, 15},
      {"marker of another log", {"other.trace"}, {}, 30, 30},
      {"trace marker that is a folder", {}, {"tavilib.trace"}, 30, 30},
      {"folder marker passes to the next", {"kdu.debug"}, {"tavilib.trace", "kdu.trace"}, 30, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new root per row, hiding the fixture's, so markers of one row can't reach the next.
    tavi_test::TempRoot root;
    std::string logs = root.runnerHome() + "/Library/Logs";
    tavi_test::MakeFolder(logs);
    for (const std::string& folder : row.folders) tavi_test::MakeFolder(logs + "/" + folder);
    for (const std::string& file : row.files) tavi_test::WriteText(logs + "/" + file, "");
    tavi::LogTargetDefault target("MARKERS");
    // Comes before setLevel because the target's own markers follow from the file name:
    // "tavilib.log" goes with "tavilib.trace", and "other.trace" has no effect on it.
    ASSERT_TRUE(target.configure("tavilib.log", nullptr));
    target.setLevel(row.requested);
    EXPECT_EQ(target.getLevel(), row.expected);
  }
}

// Markers count only in the logs folder, never in a folder given to configure.
TEST_F(LogTargetTest, MarkerInTheConfiguredFolderIsIgnored) {
  std::string elsewhere = root_.makeDir("elsewhere");
  // Has the right name and lies beside the log file, but that folder was given to configure, so
  // the level stays at INFO.
  root_.writeFile("elsewhere/tavilib.trace", "");
  tavi::LogTargetDefault target("MARKERS");
  ASSERT_TRUE(target.configure("tavilib.log", elsewhere.c_str()));
  target.setLevel(tavi::INFO);
  EXPECT_EQ(target.getLevel(), tavi::INFO);
  EXPECT_EQ(target.getFilePath(), elsewhere + "/tavilib.log");
}

TEST_F(LogTargetTest, NewTargetWritesTaviLogInTheLogsFolder) {
  tavi::LogTargetDefault target("DEFAULTS");
  EXPECT_EQ(target.getLevel(), tavi::INFO);
  EXPECT_EQ(target.getFileName(), "TAVI.log");
  // No configure call was made: adding the target is enough to put the default file name to use in
  // the logs folder.
  ASSERT_TRUE(LogTargetRegistry::getInstance()->addTarget(&target));
  tavi::Logger("DEFAULTS").info("%s", "first");
  // The target is a local object and the registry has a plain pointer to it, so it is removed
  // before it goes out of scope.
  EXPECT_TRUE(LogTargetRegistry::getInstance()->removeTarget(&target));
  std::vector<std::string> lines = ReadLines(inLogs("TAVI.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" | first"));
}

// configure takes a bare file name and a folder that already exists; it does not make a missing
// one. After a refusal the target is disabled and the registry won't take it either.
TEST_F(LogTargetTest, ConfigureRefusals) {
  struct Row {
    const char* name;
    const char* fileName;
    std::string folder;
  } rows[] = {
      {"a name with a folder part", "sub/tavilib.log", ""},
      {"a name ending in a slash", "tavilib.log/", ""},
      {"a folder that does not exist", "tavilib.log", root_.at("missing")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi::LogTargetDefault target("REFUSED");
    EXPECT_FALSE(target.configure(row.fileName, row.folder.c_str()));
    EXPECT_FALSE(target.isEnabled());
    EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&target));
  }
}

// A process of another user (root) writes into a folder the console user
// controls: a link planted at the log path must not lead the write elsewhere,
// and a FIFO must neither be written nor hang the open.
TEST_F(LogTargetTest, PlantedEntryAtTheLogPathIsRefused) {
  // A dangling link is a case of its own: an open that creates files would make the link's target,
  // so the test looks for a new file there. For the link to an existing file it compares the
  // content instead.
  struct Row {
    const char* name;
    bool dangling;
    bool fifo;
  } rows[] = {{"link to an existing file", false, false},
              {"link to a missing file", true, false},
              {"fifo", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::TempRoot root;
    std::string logs = root.runnerHome() + "/Library/Logs";
    tavi_test::MakeFolder(logs);
    std::string victim = root.at("victim.txt");
    if (!row.dangling) root.writeFile("victim.txt", "precious\n");
    std::string path = logs + "/tavilib.log";
    if (row.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    }
    // The refusal has to come from configure and again from addTarget, so a caller that ignores
    // the first result still writes nothing.
    tavi::LogTargetDefault target("PLANTED");
    EXPECT_FALSE(target.configure("tavilib.log", nullptr));
    EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&target));
    if (row.dangling) {
      EXPECT_NE(::access(victim.c_str(), F_OK), 0) << "the link's target was created";
    } else if (!row.fifo) {
      EXPECT_EQ(tavi_test::ReadFileText(victim), "precious\n");
    }
  }
}

// The path was a plain file when configure accepted it, as the unlink below proves by succeeding.
// Swapping it for a link afterwards shows that adding the target checks the path again and doesn't
// rely on the earlier result.
TEST_F(LogTargetTest, LinkPlantedAfterConfigureIsRefusedByInit) {
  tavi::LogTargetDefault target("PLANTED_LATE");
  ASSERT_TRUE(target.configure("tavilib.log", nullptr));
  std::string victim = root_.writeFile("victim.txt", "precious\n");
  ASSERT_EQ(::unlink(inLogs("tavilib.log").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), inLogs("tavilib.log").c_str()), 0);
  EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&target));
  EXPECT_EQ(tavi_test::ReadFileText(victim), "precious\n");
}

TEST_F(LogTargetTest, NewFileGetsMode0666AndAnOldOneKeepsItsMode) {
  // Under this umask a plain creation with 0666 would end up as 0600, so the new file reaches 0666
  // only if the mode is set regardless of the umask.
  mode_t previous = ::umask(077);
  tavi::LogTargetDefault fresh("MODES");
  EXPECT_TRUE(fresh.configure("new.log", nullptr));
  std::string old = inLogs("old.log");
  tavi_test::WriteText(old, "x\n");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  tavi::LogTargetDefault existing("MODES");
  EXPECT_TRUE(existing.configure("old.log", nullptr));
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(inLogs("new.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  ASSERT_EQ(::stat(old.c_str(), &status), 0);
  // An existing file keeps 0640: its mode is not widened when it is opened.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The target is registered once and configured twice. Lines after the second configure go to the
// new file without a new addTarget, and the single line in each file shows that nothing is written
// to both.
TEST_F(LogTargetTest, ReconfiguringAnOpenedTargetMovesItsLines) {
  std::string first = root_.makeDir("first");
  std::string second = root_.makeDir("second");
  tavi::LogTargetDefault target("MOVING");
  ASSERT_TRUE(target.configure("a.log", first.c_str()));
  ASSERT_TRUE(LogTargetRegistry::getInstance()->addTarget(&target));
  tavi::Logger logger("MOVING");
  logger.info("%s", "one");
  EXPECT_TRUE(target.configure("b.log", second.c_str()));
  logger.info("%s", "two");
  EXPECT_TRUE(LogTargetRegistry::getInstance()->removeTarget(&target));
  EXPECT_EQ(ReadLines(first + "/a.log").size(), 1u);
  std::vector<std::string> moved = ReadLines(second + "/b.log");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_THAT(moved[0], ::testing::EndsWith(" | two"));
}

// Without a logs folder the target is silent: it never falls back to a bare
// file name in whatever folder the process happens to be in.
TEST_F(LogTargetTest, NoLogsFolderDisablesTheTarget) {
  // The uid differs from the process's own, so looking up the home needs a user switch, which the
  // next line makes fail.
  root_.setConsoleUser("alice", ::geteuid() + 4242);
  tavi_test::setEffectiveUserSwitchFails(true);
  // The process moves into an empty folder, where a fallback to a bare file name would leave a
  // visible file. The former folder is restored at the end because the working directory is shared
  // by the whole process.
  std::string cwd = root_.makeDir("cwd");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  tavi::LogTargetDefault target("NO_FOLDER");
  EXPECT_FALSE(target.configure("tavilib.log", nullptr));
  target.setLevel(tavi::WARN);
  // With no logs folder there are no markers to apply, so the level stays as requested.
  EXPECT_EQ(target.getLevel(), tavi::WARN);
  EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&target));
  // A target that was never configured depends on the same logs folder for its default file, so it
  // is refused as well.
  tavi::LogTargetDefault unconfigured("NO_FOLDER");
  EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&unconfigured));

  EXPECT_THAT(tavi_test::ListFolder(cwd), ::testing::IsEmpty());
  ASSERT_EQ(::chdir(previous), 0);
}

// A missing home is no home: taking it as "" would make "/Library/Logs" at
// the top of the file system.
TEST_F(LogTargetTest, MissingHomeGivesNoLogsFolder) {
  tavi_test::RemoveTree(root_.runnerHome());
  // A sentinel: on failure both look-ups must leave the caller's string as it was.
  std::string folder = "unchanged";
  EXPECT_FALSE(tavi::GetConsoleUserHomeFolder(folder));
  EXPECT_FALSE(tavi::GetLogsFolder(folder));
  EXPECT_EQ(folder, "unchanged");
  tavi::LogTargetDefault target("NO_HOME");
  EXPECT_FALSE(target.configure("tavilib.log", nullptr));
}

// A link at "Library" or "Library/Logs" was followed: a root host made the
// folders and a 0666 tavilib.log wherever it pointed (a root-only folder).
// Below the home nothing is made or opened through a link.
TEST_F(LogTargetTest, LinksInTheLogsFolderChainAreNotFollowed) {
  const std::string home = root_.runnerHome();
  const struct {
    const char* name;
    const char* realFolder;  // made below the home first, if any
    const char* link;        // the link below the home
  } rows[] = {{"link at Library", nullptr, "Library"},
              {"link at Library/Logs", "Library", "Library/Logs"}};
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes away the link or folder left by the row before, so each row starts with nothing below
    // the home but what it makes.
    tavi_test::RemoveTree(home + "/Library");
    // Each row has its own link target, so the final emptiness check speaks for that row alone.
    const std::string elsewhere = root_.makeDir("elsewhere" + std::to_string(++number));
    if (row.realFolder != nullptr) tavi_test::MakeFolder(home + "/" + row.realFolder);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/" + row.link).c_str()), 0);

    std::string folder;
    EXPECT_FALSE(tavi::GetLogsFolder(folder));
    tavi::LogTargetDefault byDefault("LINKED");
    EXPECT_FALSE(byDefault.configure("tavilib.log", nullptr));
    // The client channels name the folder themselves.
    tavi::LogTargetDefault named("LINKED");
    // The folder is passed explicitly here, and the link is refused on this way in too, not just
    // when the target finds the logs folder itself.
    EXPECT_FALSE(named.configure("tavilib.log", (home + "/Library/Logs/").c_str()));
    EXPECT_FALSE(LogTargetRegistry::getInstance()->addTarget(&named));
    // Neither a "Logs" folder nor a log file may have appeared behind the link.
    EXPECT_THAT(tavi_test::ListFolder(elsewhere), ::testing::IsEmpty());
  }
}

// Folders that root makes in the user's home must be handed to the user, or the user's own
// programs could not write there. Both levels are checked, since each is made by the look-up, and
// each must have mode 0700.
TEST_F(LogTargetTest, ConsoleUsersFoldersMadeByRootBelongToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  uid_t alice = 4242;
  std::string home = root_.setConsoleUser("alice", alice);
  std::string folder;
  ASSERT_TRUE(tavi::GetLogsFolder(folder));
  EXPECT_EQ(folder, home + "/Library/Logs");
  for (const std::string& path : {home + "/Library", home + "/Library/Logs"}) {
    SCOPED_TRACE(path);
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, alice);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

// The effective user id is process-wide: two look-ups at once must never
// interleave their switches (A to alice, B to alice, A back, B "back" to
// alice would leave the process running as the console user).
TEST_F(LogTargetTest, EffectiveUserSwitchesNeverInterleave) {
  uid_t own = platform::effectiveUserId();
  // Any uid other than the process's own will do: it makes each look-up switch there and back.
  uid_t alice = own + 4242;
  std::string home = root_.setConsoleUser("alice", alice);
  // The observer runs on both threads, so the vector it fills needs a lock.
  std::mutex seenMutex;
  std::vector<uid_t> seen;
  tavi_test::setEffectiveUserSwitchObserver([&](uid_t uid) {
    std::lock_guard<std::mutex> hold(seenMutex);
    seen.push_back(uid);
  });
  std::atomic<int> wrong{0};
  // Failures are counted and checked after the joins. Each look-up must also return the right
  // home, not merely succeed.
  auto lookUp = [&] {
    for (int i = 0; i < 300; ++i) {
      std::string folder;
      if (!tavi::GetConsoleUserHomeFolder(folder) || folder != home) ++wrong;
    }
  };
  std::thread a(lookUp);
  std::thread b(lookUp);
  a.join();
  b.join();
  // The observer refers to locals of this test, so it is taken out before they go away.
  tavi_test::setEffectiveUserSwitchObserver(nullptr);
  EXPECT_EQ(wrong.load(), 0);
  // Two threads with 300 look-ups each make 600, and each look-up switches twice: 1200 entries.
  ASSERT_EQ(seen.size(), 2u * 600u);
  // Read in pairs, each switch to alice must be followed directly by the switch back. Two look-ups
  // that overlapped would put alice twice in a row.
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    ASSERT_EQ(seen[i], alice) << "switch " << i;
    ASSERT_EQ(seen[i + 1], own) << "switch " << i + 1;
  }
  EXPECT_EQ(platform::effectiveUserId(), own);
}

// Threads of one process share a target: every line arrives once and whole.
TEST_F(LogTargetTest, ThreadsOfOneProcessNeverMixTheirLines) {
  tavi::LogTargetDefault target("THREADS");
  ASSERT_TRUE(target.configure("threads.log", nullptr));
  ASSERT_TRUE(LogTargetRegistry::getInstance()->addTarget(&target));
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  // Makes each line over 300 characters long, giving a write that could be split more chance to
  // show it.
  std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own logger, and the common name leads them all to the one target and
      // file.
      tavi::Logger logger("THREADS");
      for (int i = 0; i < kLines; ++i) logger.info("thread %d line %d %s", t, i, padding.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Removed only after all threads have joined, so no logger is still using the target.
  EXPECT_TRUE(LogTargetRegistry::getInstance()->removeTarget(&target));
  std::set<std::string> messages;
  for (const std::string& line : ReadLines(inLogs("threads.log"))) {
    // The message is what follows the last separator. This works because neither the numbers nor
    // the padding contain " | ".
    std::size_t cut = line.rfind(" | ");
    ASSERT_NE(cut, std::string::npos) << line;
    messages.insert(line.substr(cut + 3));
  }
  // 4 threads with 400 lines each must give 1600 different messages; a lost line would leave the
  // set short.
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; i += 97) {
      EXPECT_EQ(messages.count("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               padding),
                1u);
    }
  }
}

}  // namespace
