// Several processes append to one log while it is rotated under them: every
// line must land exactly once, whole, in the log or one of its copies.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/log_testing.h"
#include "logging/logger.h"
#include "support/child_process.h"
#include "support/logging_fixture.h"

namespace {

using tavi_test::ChildProcess;

constexpr int kChildren = 4;
constexpr int kLinesPerChild = 1500;

// Counts what `kChildren` writers of `kLinesPerChild` lines each left in the
// log and its copies.
struct LineCount {
  int files = 0;
  int broken = 0;
  int missing = 0;
  int repeated = 0;
};

class MultiProcessTest : public tavi_test::LoggingTest {
 protected:
  // Starts the writers; each logs its lines with a size check due at every
  // line (the children inherit the hooks and the clock).
  void startWriters() {
    tavi_test::setRotationThresholdForTesting(64 * 1024);
    for (int c = 0; c < kChildren; ++c) {
      children_.push_back(std::make_unique<ChildProcess>([this, c](ChildProcess& self) {
        tavi::LogTargetDefault target("MULTI");
        if (!target.configure("tavilib.log", nullptr)) return 2;
        target.setLevel(0);
        if (!tavi::LogTargetRegistry::getInstance()->addTarget(&target)) return 3;
        if (!self.awaitGo()) return 4;
        tavi::Logger logger("MULTI");
        for (int i = 0; i < kLinesPerChild; ++i) {
          tavi_test::advanceClock(3600 * 1000);  // the size is due for a check
          logger.info("child %d line %d %s", c, i, padding_.c_str());
        }
        tavi::LogTargetRegistry::getInstance()->removeTarget(&target);
        self.report("done");
        return 0;
      }));
      ASSERT_TRUE(children_.back()->started());
    }
    for (auto& child : children_) child->go();
  }
  void awaitWriters() {
    for (auto& child : children_) {
      EXPECT_EQ(child->readAllReports(), "done");
      EXPECT_TRUE(child->succeeded());
    }
  }
  LineCount count() const {
    LineCount result;
    std::map<std::string, int> seen;
    for (const std::string& name : tavi_test::ListFolder(logsFolder())) {
      if (name.rfind("tavilib", 0) != 0) continue;
      ++result.files;
      for (const std::string& line : tavi_test::ReadLines(inLogs(name))) {
        // time | [INFO] | 3 contexts | component | tag | tag | thread | message
        std::size_t separators = 0;
        for (std::size_t at = line.find(" | "); at != std::string::npos;
             at = line.find(" | ", at + 3)) {
          ++separators;
        }
        std::size_t cut = line.rfind(" | ");
        std::string message = cut == std::string::npos ? "" : line.substr(cut + 3);
        if (separators != 9 || line.find(" | [INFO] |  |  |  |  |  |  | ") == std::string::npos ||
            message.size() < padding_.size() ||
            message.compare(message.size() - padding_.size(), padding_.size(), padding_) != 0) {
          ++result.broken;
          continue;
        }
        ++seen[message.substr(0, message.size() - padding_.size() - 1)];
      }
    }
    for (int c = 0; c < kChildren; ++c) {
      for (int i = 0; i < kLinesPerChild; ++i) {
        auto found = seen.find("child " + std::to_string(c) + " line " + std::to_string(i));
        if (found == seen.end()) {
          ++result.missing;
        } else if (found->second != 1) {
          ++result.repeated;
        }
      }
    }
    return result;
  }

  const std::string padding_ = std::string(120, '=');
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(MultiProcessTest, EveryLineOnceAndWholeAcrossRotations) {
  startWriters();
  awaitWriters();
  const LineCount lines = count();
  EXPECT_EQ(lines.broken, 0);
  EXPECT_GT(lines.files, 5) << "the log was rotated while the children wrote";
  EXPECT_EQ(lines.missing, 0);
  EXPECT_EQ(lines.repeated, 0);
}

// The set removed again and again (ipcrm) while the writers write and
// rotate: a writer that joined the new set used to append between another's
// copy and its emptying, and those lines were lost.
TEST_F(MultiProcessTest, EveryLineOnceWhileTheSetIsRemovedUnderTheWriters) {
  const std::string log = inLogs("tavilib.log");
  tavi_test::MakeFolder(logsFolder());
  tavi_test::WriteText(log, "");
  const key_t key = ftok(log.c_str(), 11);
  ASSERT_NE(key, -1);
  startWriters();
  std::atomic<bool> writing{true};
  int removals = 0;
  std::thread remover([&] {
    while (writing.load()) {
      const int id = semget(key, 0, 0);
      if (id >= 0 && semctl(id, 0, IPC_RMID) == 0) ++removals;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  awaitWriters();
  writing = false;
  remover.join();
  const LineCount lines = count();
  EXPECT_GT(removals, 10);
  EXPECT_GT(lines.files, 5) << "the log was rotated while the children wrote";
  EXPECT_EQ(lines.broken, 0);
  EXPECT_EQ(lines.missing, 0);
  EXPECT_EQ(lines.repeated, 0);
  const int id = semget(key, 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

// A writer killed inside write() leaves a cut line; the next line used to be
// glued onto it, and so was lost to every reader of lines.
TEST_F(MultiProcessTest, KilledWritersCutLineIsNeverGluedToTheNext) {
  const std::string log = inLogs("tavilib.log");
  ChildProcess writer([&](ChildProcess& self) {
    auto* target = new tavi::LogTargetDefault("MULTI");  // never destroyed, as a channel's
    if (!target->configure("tavilib.log", nullptr)) return 2;
    if (!tavi::LogTargetRegistry::getInstance()->addTarget(target)) return 3;
    tavi::Logger("MULTI").info("whole line");
    // Inside its next write, as far as the file and the lock can tell.
    if (!target->getProcessLock()->lock()) return 4;
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, "cut at a page bound", 19) != 19) return 5;
    self.report("W");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(writer.started());
  ASSERT_EQ(writer.readReport(1), "W");
  writer.kill();
  writer.wait();

  tavi::LogTargetDefault target("MULTI");
  ASSERT_TRUE(target.configure("tavilib.log", nullptr));
  ASSERT_TRUE(tavi::LogTargetRegistry::getInstance()->addTarget(&target));
  tavi::Logger("MULTI").info("next");
  tavi::Logger("MULTI").info("and one more");
  tavi::LogTargetRegistry::getInstance()->removeTarget(&target);
  const std::vector<std::string> lines = tavi_test::ReadLines(log);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" | whole line"));
  EXPECT_EQ(lines[1], "cut at a page bound");
  EXPECT_THAT(lines[2], ::testing::EndsWith(" | next"));
  EXPECT_THAT(lines[3], ::testing::EndsWith(" | and one more"));
  const int id = semget(ftok(log.c_str(), 11), 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

}  // namespace
