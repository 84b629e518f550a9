// The client log channels: where their lines land, at which levels, how the
// text is passed on, and the check of "tavilib.log" in "/tmp".
#include "logging/client_lib_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "logging/log_testing.h"
#include "platform/testing.h"
#include "platform/users.h"
#include "support/log_lines.h"
#include "support/temp_root.h"

namespace {

using tavi_test::LogLine;
using tavi_test::ReadLogLines;

// Twenty characters long, which the rows about character 127 below depend on: 107 filler
// characters and the marker end exactly there.
constexpr char kMarker[] = "__TAVILIB_LOG_FILE__";

// Uses lstat, so a link counts as an entry of its own even if its target is missing or still
// there. The link test needs this to tell the link's removal from its target's.
bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// Picks out the messages of one level, in file order. The marker test uses it to look for its
// DEBUG line.
std::vector<std::string> MessagesAt(const std::vector<LogLine>& lines, const std::string& level) {
  std::vector<std::string> messages;
  for (const LogLine& line : lines) {
    if (line.level == level) messages.push_back(line.message);
  }
  return messages;
}

// The channel's log() takes a va_list, so this wrapper turns ordinary variadic arguments into one
// and ends it after the call.
void LogWithCode(ClientLibLogger* channel, int code, const char* component, const char* format,
                 ...) {
  va_list arguments;
  va_start(arguments, format);
  channel->log(code, component, format, arguments);
  va_end(arguments);
}

// Each case builds the channels afresh, in its own root.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root.setConsoleUser("alice", 501);
    tavi_test::resetClientLogChannels();
  }
  std::string logFile() const { return home + "/Library/Logs/tavilib.log"; }
  std::vector<LogLine> lines() const { return ReadLogLines(logFile()); }

  tavi_test::TempRoot root;
  std::string home;
};

// The dispatch channel sets level 0: every level reaches the console user's
// tavilib.log without any marker file.
TEST_F(ChannelTest, DispatchChannelWritesEveryLevelIntoTheUsersLog) {
  ClientLibLogger* channel = dispatchLog();
  ASSERT_NE(channel->getTarget(), nullptr);
  EXPECT_EQ(channel->getTarget()->getLevel(), 0);
  EXPECT_EQ(channel->getTarget()->getFilePath(), logFile());
  channel->trace(kDispatchComponent, "t %d", 1);
  channel->debug(kDispatchComponent, "d %d", 2);
  channel->info(kDispatchComponent, "i %d", 3);
  channel->warn(kDispatchComponent, "w %d", 4);
  channel->error(kDispatchComponent, "e %d", 5);
  channel->fatal(kDispatchComponent, "f %d", 6);
  const auto log = lines();
  // Has to be fatal: the loop below indexes two arrays of six by the number of lines found.
  ASSERT_EQ(log.size(), 6u) << tavi_test::Describe(log);
  const char* levels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  const char* messages[] = {"t 1", "d 2", "i 3", "w 4", "e 5", "f 6"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].level, levels[i]);
    EXPECT_EQ(log[i].message, messages[i]);
    EXPECT_EQ(log[i].component, "DispatchClientLib");
  }
  // A further call hands back the same channel instead of building another.
  EXPECT_EQ(dispatchLog(), channel);
}

TEST_F(ChannelTest, AnalyticsChannelWritesInfoAndAbove) {
  ClientLibLogger* channel = analyticsLog();
  ASSERT_NE(channel->getTarget(), nullptr);
  // At level 30 the trace (10) and debug (20) lines are dropped, while info (30) itself still
  // passes.
  EXPECT_EQ(channel->getTarget()->getLevel(), 30);
  channel->trace(kAnalyticsComponent, "dropped trace");
  channel->debug(kAnalyticsComponent, "dropped debug");
  channel->info(kAnalyticsComponent, "kept info");
  channel->warn(kAnalyticsComponent, "kept warn");
  const auto log = lines();
  ASSERT_EQ(log.size(), 2u) << tavi_test::Describe(log);
  EXPECT_EQ(log[0].message, "kept info");
  EXPECT_EQ(log[0].component, "AnalyticsClientLib");
  EXPECT_EQ(log[1].level, "WARN");
  EXPECT_EQ(analyticsLog(), channel);
}

// Marker files in the logs folder lower a channel's level when it is built.
TEST_F(ChannelTest, MarkerFilesLowerTheLevel) {
  struct Row {
    const char* name;
    const char* channel;
    // The level passed to the constructor, before any marker is considered.
    int requested;
    const char* marker;  // in the logs folder; null: none
    int level;
    // A DEBUG line has level 20, so it is written when the resulting level is 20 or lower: true at
    // 0, 10 and 20, false at 30.
    bool debugWritten;
  } rows[] = {
      {"analytics, no marker", "TAVILIB_ANALYTICS_CLIENT", 30, nullptr, 30, false},
      {"analytics, tavilib.debug", "TAVILIB_ANALYTICS_CLIENT", 30, "tavilib.debug", 20, true},
      {"analytics, tavilib.trace", "TAVILIB_ANALYTICS_CLIENT", 30, "tavilib.trace", 10, true},
      {"analytics, kdu.debug", "TAVILIB_ANALYTICS_CLIENT", 30, "kdu.debug", 20, true},
      {"analytics, kdu.trace", "TAVILIB_ANALYTICS_CLIENT", 30, "kdu.trace", 10, true},
      {"dispatch, tavilib.trace raises 0 to 10", "TAVILIB_DISPATCH_CLIENT", 0, "tavilib.trace", 10,
       true},
      {"dispatch, tavilib.debug leaves 0", "TAVILIB_DISPATCH_CLIENT", 0, "tavilib.debug", 0, true},
  };
  const std::string logs = home + "/Library/Logs/";
  int serial = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the markers of earlier rows, which would otherwise still decide the level of this
    // one.
    for (const char* marker : {"tavilib.debug", "tavilib.trace", "kdu.debug", "kdu.trace"}) {
      ::unlink((logs + marker).c_str());
    }
    // writeFile takes a path relative to the root, so the root's path and the slash after it are
    // cut from the absolute logs folder.
    if (row.marker != nullptr) root.writeFile(logs.substr(root.path().size() + 1) + row.marker, "");
    // All rows append to one log, so the number tells this row's line from those of the rows
    // before it.
    const std::string message = "debug line " + std::to_string(++serial);
    {
      // Built directly and not through an accessor, and only once the marker is in place, because
      // the markers take effect when a channel is built.
      ClientLibLogger channel(row.channel, "tavilib.log", row.requested);
      ASSERT_NE(channel.getTarget(), nullptr);
      EXPECT_EQ(channel.getTarget()->getLevel(), row.level);
      channel.debug("Test", "%s", message.c_str());
    }
    const auto debug = MessagesAt(lines(), "DEBUG");
    EXPECT_EQ(std::find(debug.begin(), debug.end(), message) != debug.end(), row.debugWritten);
  }
}

// Checks that a message is formatted once: percent signs arriving in an argument come out
// untouched. It also covers a null component, the length limit and codes passed to log().
TEST_F(ChannelTest, TextIsPassedOnAsItStands) {
  ClientLibLogger* channel = dispatchLog();
  channel->info(nullptr, "no component");
  channel->info("Tagged", "with component");
  channel->info("Tagged", "%s", "50%s and %d stay");
  channel->info("Tagged", "address [%s]", "https://x.test/a%20b");
  // 3000 characters go in and the first 2047 come out.
  channel->info("Tagged", "%s", std::string(3000, 'a').c_str());
  LogWithCode(channel, 0, "Code", "code %d", 0);
  LogWithCode(channel, 7, "Code", "code %d", 7);
  const auto log = lines();
  ASSERT_EQ(log.size(), 7u) << tavi_test::Describe(log);
  // A null component is written as an empty field.
  EXPECT_EQ(log[0].component, "");
  EXPECT_EQ(log[1].component, "Tagged");
  EXPECT_EQ(log[2].message, "50%s and %d stay");
  EXPECT_EQ(log[3].message, "address [https://x.test/a%20b]");
  EXPECT_EQ(log[4].message, std::string(2047, 'a'));
  // Codes 0 and 7 both give an INFO line, and the code shows in the text only because it is also
  // an argument.
  EXPECT_EQ(log[5].level, "INFO");
  EXPECT_EQ(log[5].message, "code 0");
  EXPECT_EQ(log[6].level, "INFO");
  EXPECT_EQ(log[6].message, "code 7");
}

TEST_F(ChannelTest, LogsFolderIsLookedUpAsTheConsoleUser) {
  std::vector<uid_t> switches;
  // Records each change of effective user, so the test sees the switches themselves and not just
  // the state at the end.
  tavi_test::setEffectiveUserSwitchObserver([&switches](uid_t uid) { switches.push_back(uid); });
  const uid_t before = platform::effectiveUserId();
  std::string folder;
  EXPECT_TRUE(GetUserLogsFolder(folder));
  EXPECT_EQ(folder, home + "/Library/Logs/");
  // Exactly two switches: to the console user 501 for the look-up, then back to the user from
  // before.
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0], 501u);
  EXPECT_EQ(switches[1], before);
  EXPECT_EQ(platform::effectiveUserId(), before);

  // With no console user the folder is that of the user running the process, and no switch is
  // needed.
  root.clearConsoleUser();
  switches.clear();
  EXPECT_TRUE(GetUserLogsFolder(folder));
  EXPECT_EQ(folder, root.runnerHome() + "/Library/Logs/");
  EXPECT_TRUE(switches.empty());
}

class TmpLogCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmpLog = root.at("tmp/tavilib.log");
    root.makeDir("tmp");
    tavi_test::resetClientLogChannels();
  }
  tavi_test::TempRoot root;
  std::string tmpLog;
};

TEST_F(TmpLogCheckTest, UnmarkedFileIsDeletedOnEveryDispatchLogCall) {
  struct Row {
    const char* name;
    std::string content;  // null-free text of the file
    // Expected both as the answer of HasLogFileMarker and as the file's survival of a
    // dispatchLog() call. The marker must lie wholly in the first line and the first 127
    // characters: 107 + 20 = 127 is kept, 108 + 20 = 128 is not. A lone CR ends the first line
    // too.
    bool kept;
  } rows[] = {
      {"marker in the first line", std::string("x ") + kMarker + " y\nmore", true},
      {"marker ending at character 127", std::string(107, 'a') + kMarker + "\n", true},
      {"marker reaching beyond character 127", std::string(108, 'a') + kMarker + "\n", false},
      {"marker on the second line", std::string("first\n") + kMarker + "\n", false},
      {"marker after a lone CR", std::string("first\r") + kMarker, false},
      {"no marker", "a log of someone else\n", false},
      {"empty file", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written anew for each row, since the dispatchLog() call of the row before may have deleted
    // it.
    root.writeFile("tmp/tavilib.log", row.content);
    EXPECT_EQ(HasLogFileMarker(tmpLog.c_str()), row.kept);
    dispatchLog();
    EXPECT_EQ(Exists(tmpLog), row.kept);
  }
  ::unlink(tmpLog.c_str());
  // True means that nothing has to be deleted, so an absent file counts as marked, whereas a null
  // path gives false.
  EXPECT_TRUE(HasLogFileMarker(tmpLog.c_str())) << "an absent file needs no deleting";
  dispatchLog();
  EXPECT_FALSE(Exists(tmpLog));
  EXPECT_FALSE(HasLogFileMarker(nullptr));
}

TEST_F(TmpLogCheckTest, AnalyticsChannelChecksOnlyWhenItIsBuilt) {
  root.writeFile("tmp/tavilib.log", "unmarked\n");
  analyticsLog();
  EXPECT_FALSE(Exists(tmpLog));
  // The first analyticsLog() call removed the file. Put back, it survives the second call, which
  // does not repeat the check.
  root.writeFile("tmp/tavilib.log", "unmarked\n");
  analyticsLog();
  EXPECT_TRUE(Exists(tmpLog));
}

// A FIFO planted at the path would block a plain open for reading forever; a
// link would have the check read (and judge) another file.
TEST_F(TmpLogCheckTest, FifoAndLinkAreNeitherWaitedOnNorFollowed) {
  // Opening a FIFO for plain reading waits for a writer, and none exists here, so a check that did
  // so would hang the test.
  ASSERT_EQ(::mkfifo(tmpLog.c_str(), 0666), 0);
  EXPECT_FALSE(HasLogFileMarker(tmpLog.c_str()));
  dispatchLog();
  EXPECT_FALSE(Exists(tmpLog)) << "the FIFO itself is removed";

  // The target does carry the marker, so following the link would give true. The false below shows
  // that the link itself was judged.
  const std::string target = root.writeFile("elsewhere/marked.log", std::string(kMarker) + "\n");
  ASSERT_EQ(::symlink(target.c_str(), tmpLog.c_str()), 0);
  EXPECT_FALSE(HasLogFileMarker(tmpLog.c_str()));
  dispatchLog();
  EXPECT_FALSE(Exists(tmpLog)) << "the link itself is removed";
  EXPECT_EQ(tavi_test::ReadFileText(target), std::string(kMarker) + "\n")
      << "its target is untouched";

  root.makeDir("tmp/tavilib.log");
  EXPECT_FALSE(HasLogFileMarker(tmpLog.c_str()));
  dispatchLog();  // a folder cannot be unlinked: it stays, nothing is reported
  EXPECT_TRUE(Exists(tmpLog));
}

// "R/" and "R" name the same sandbox root, for the check as everywhere else.
TEST_F(TmpLogCheckTest, RootWithTrailingSlashesChecksTheSameFile) {
  ::setenv("KVX_PLATFORM_ROOT", (root.path() + "//").c_str(), 1);
  // Both outcomes are tried under the root with added slashes: an unmarked file must go and a
  // marked one must stay.
  root.writeFile("tmp/tavilib.log", "unmarked\n");
  dispatchLog();
  EXPECT_FALSE(Exists(tmpLog));
  root.writeFile("tmp/tavilib.log", std::string(kMarker) + "\n");
  dispatchLog();
  EXPECT_TRUE(Exists(tmpLog));
  ::setenv("KVX_PLATFORM_ROOT", root.path().c_str(), 1);
}

TEST_F(TmpLogCheckTest, UnreadableFileIsDeleted) {
  // Root ignores the file's mode bits, so mode 0 would not make the file unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  root.writeFile("tmp/tavilib.log", std::string(kMarker) + "\n");
  // The marker is present but can't be read, and what can't be read is treated as unmarked.
  // Deletion still works because unlinking depends on the folder's permissions, not the file's.
  ASSERT_EQ(::chmod(tmpLog.c_str(), 0), 0);
  EXPECT_FALSE(HasLogFileMarker(tmpLog.c_str()));
  dispatchLog();
  EXPECT_FALSE(Exists(tmpLog));
}

}  // namespace
