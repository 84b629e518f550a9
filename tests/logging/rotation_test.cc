// Size rotation: when the copy is made, what it is called, and that no line
// is lost when the copy cannot be made.
#include "logging/rotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/log_paths.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "support/child_process.h"
#include "support/logging_fixture.h"

namespace {

using tavi_test::FileSizeOf;
using tavi_test::ListFolder;
using tavi_test::ReadLines;
using ::testing::ElementsAre;
using ::testing::EndsWith;

constexpr std::size_t kThreshold = 10485760;
constexpr char kRotated[] = "tavilib 12-19-2026 14-35-25.log";

class RotationTest : public tavi_test::LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    tavi_test::MakeFolder(logsFolder());
    log_ = inLogs("tavilib.log");
  }
  void TearDown() override {
    if (target_) LogTargets()->removeTarget(target_.get());
    target_.reset();
    LoggingTest::TearDown();
  }
  static tavi::LogTargetRegistry* LogTargets() { return tavi::LogTargetRegistry::getInstance(); }
  // A target on the log, opened (which checks the size once).
  bool open() {
    target_ = std::make_unique<tavi::LogTargetDefault>("ROTATION");
    if (!target_->configure("tavilib.log", nullptr)) return false;
    return LogTargets()->addTarget(target_.get());
  }
  void line(const char* text) { tavi::Logger("ROTATION").info("%s", text); }

  std::string log_;
  std::unique_ptr<tavi::LogTargetDefault> target_;
};

TEST_F(RotationTest, ThresholdIsTenMebibytes) {
  enum class When { kNever, kAtOpen, kAfterTheLine };
  struct Row {
    std::size_t size;
    When rotated;
  } rows[] = {{kThreshold - 8192, When::kNever},
              {kThreshold - 1, When::kAfterTheLine},  // the line takes it to the threshold
              {kThreshold, When::kAtOpen},
              {kThreshold + 4097, When::kAtOpen}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    for (const std::string& name : ListFolder(logsFolder())) ::unlink(inLogs(name).c_str());
    tavi_test::WriteFiller(log_, row.size);
    std::string before = tavi_test::ReadFileText(log_);
    ASSERT_TRUE(open());
    line("next");
    LogTargets()->removeTarget(target_.get());
    target_.reset();
    std::vector<std::string> lines = ReadLines(log_);
    switch (row.rotated) {
      case When::kAtOpen:
        EXPECT_THAT(ListFolder(logsFolder()), ElementsAre(kRotated, "tavilib.log"));
        EXPECT_EQ(tavi_test::ReadFileText(inLogs(kRotated)), before);
        ASSERT_EQ(lines.size(), 1u) << "the next line is the first of the emptied file";
        EXPECT_THAT(lines[0], EndsWith(" | next"));
        break;
      case When::kAfterTheLine: {
        EXPECT_THAT(ListFolder(logsFolder()), ElementsAre(kRotated, "tavilib.log"));
        const std::string copy = tavi_test::ReadFileText(inLogs(kRotated));
        EXPECT_EQ(copy.compare(0, before.size(), before), 0);
        EXPECT_THAT(copy, EndsWith(" | next\n"));
        EXPECT_TRUE(lines.empty());
        break;
      }
      case When::kNever:
        EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log"));
        EXPECT_EQ(FileSizeOf(log_), static_cast<std::int64_t>(row.size + lines.back().size() + 1));
        EXPECT_THAT(lines.back(), EndsWith(" | next"));
        break;
    }
  }
}

// The size is tested at init, then only once the previous line lies 3600
// seconds or more after the last check.
TEST_F(RotationTest, SizeIsCheckedOncePerHourByTheClock) {
  tavi_test::WriteFiller(log_, 100);
  ASSERT_TRUE(open());
  tavi_test::WriteFiller(log_, kThreshold);  // another writer filled it
  tavi_test::advanceClock(3599 * 1000);
  line("at 3599 s");  // previous line (init) lies 0 s after the check
  tavi_test::advanceClock(1000);
  line("at 3600 s");  // previous line lies 3599 s after the check
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log"));
  line("checked");  // previous line lies 3600 s after the check: rotated first
  EXPECT_THAT(ListFolder(logsFolder()),
              ElementsAre("tavilib 12-19-2026 15-35-25.log", "tavilib.log"));
  std::vector<std::string> lines = ReadLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], EndsWith(" | checked"));
  std::vector<std::string> copied = ReadLines(inLogs("tavilib 12-19-2026 15-35-25.log"));
  ASSERT_GE(copied.size(), 2u);
  EXPECT_THAT(copied[copied.size() - 2], EndsWith(" | at 3599 s"));
  EXPECT_THAT(copied.back(), EndsWith(" | at 3600 s"));
}

// Two rotations in one second: the later copy must not overwrite the
// earlier one, which would lose a whole log's worth of lines.
TEST_F(RotationTest, SecondRotationInTheSameSecondGetsItsOwnName) {
  tavi_test::WriteFiller(log_, kThreshold);
  ASSERT_TRUE(open());
  line("first file");
  LogTargets()->removeTarget(target_.get());
  std::string firstCopy = tavi_test::ReadFileText(inLogs(kRotated));
  tavi_test::WriteFiller(log_, kThreshold + 10);
  ASSERT_TRUE(LogTargets()->addTarget(target_.get()));
  EXPECT_THAT(ListFolder(logsFolder()),
              ElementsAre("tavilib 12-19-2026 14-35-25 2.log", kRotated, "tavilib.log"));
  EXPECT_EQ(tavi_test::ReadFileText(inLogs(kRotated)), firstCopy);
  EXPECT_EQ(FileSizeOf(inLogs("tavilib 12-19-2026 14-35-25 2.log")),
            static_cast<std::int64_t>(kThreshold + 10));
}

TEST_F(RotationTest, LinkPlantedAtTheRotatedNameIsNotFollowed) {
  std::string victim = root_.writeFile("victim.txt", "precious\n");
  ASSERT_EQ(::symlink(victim.c_str(), inLogs(kRotated).c_str()), 0);
  tavi_test::WriteFiller(log_, kThreshold);
  ASSERT_TRUE(open());
  EXPECT_EQ(tavi_test::ReadFileText(victim), "precious\n");
  EXPECT_EQ(FileSizeOf(inLogs("tavilib 12-19-2026 14-35-25 2.log")),
            static_cast<std::int64_t>(kThreshold));
  EXPECT_EQ(FileSizeOf(log_), 0);
}

// A copy cut short (here by a file-size limit, as a full disk would) must not
// be followed by emptying the log: the lines would exist nowhere.
TEST_F(RotationTest, FailedCopyKeepsTheLog) {
  tavi_test::WriteFiller(log_, kThreshold);
  std::string before = tavi_test::ReadFileText(log_);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    tavi::LogTargetDefault target("ROTATION");
    bool opened = target.configure("tavilib.log", nullptr) &&
                  tavi::LogTargetRegistry::getInstance()->addTarget(&target);
    tavi::LogTargetRegistry::getInstance()->removeTarget(&target);  // leaves no set behind
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the target opens even when the copy fails";
  EXPECT_EQ(tavi_test::ReadFileText(log_), before);
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log")) << "no partial copy left";
}

// A crash during an earlier copy left a partial one behind: it must not
// stand under a rotated name (a copy ending mid-line, whose lines the next
// rotation copies again), and the next rotation removes it.
TEST_F(RotationTest, LeftoverPartialCopyIsRemovedAndTheNewCopyIsWhole) {
  tavi_test::WriteFiller(log_, kThreshold);
  const std::string before = tavi_test::ReadFileText(log_);
  tavi_test::WriteText(inLogs("tavilib.log.rotating"), "filler 1048 half a li");
  ASSERT_TRUE(open());
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre(kRotated, "tavilib.log"));
  EXPECT_EQ(tavi_test::ReadFileText(inLogs(kRotated)), before);
  EXPECT_EQ(FileSizeOf(log_), 0);
}

// Another rotation under way (its flock held; its semaphore set may have
// been removed, so the lock alone does not keep them apart): this one leaves
// the file to it instead of copying the same lines a second time.
TEST_F(RotationTest, RotationUnderWayElsewhereIsLeftToIt) {
  tavi_test::WriteFiller(log_, kThreshold);
  const int held = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(open());
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log"));
  EXPECT_EQ(FileSizeOf(log_), static_cast<std::int64_t>(kThreshold));
  ::close(held);
  tavi_test::advanceClock(3600 * 1000);
  line("an hour later");
  line("checked");
  EXPECT_THAT(ListFolder(logsFolder()),
              ElementsAre("tavilib 12-19-2026 15-35-25.log", "tavilib.log"));
}

// A rotation that cannot be made is tried again at the next check, not with
// every line (each try copies the whole file under the lock).
TEST_F(RotationTest, FailedRotationWaitsForTheNextCheck) {
  tavi_test::WriteFiller(log_, kThreshold);
  // A folder in the partial copy's place: no copy can be made.
  ASSERT_EQ(::mkdir(inLogs("tavilib.log.rotating").c_str(), 0700), 0);
  ASSERT_TRUE(open());
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log", "tavilib.log.rotating"));
  ASSERT_EQ(::rmdir(inLogs("tavilib.log.rotating").c_str()), 0);
  line("first");
  line("second");
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log"));
  tavi_test::advanceClock(3600 * 1000);
  line("an hour later");
  line("checked");
  EXPECT_THAT(ListFolder(logsFolder()),
              ElementsAre("tavilib 12-19-2026 15-35-25.log", "tavilib.log"));
}

// A busy process used to write far past the threshold within the hour (a
// 16-thread host wrote 36.6 MB before its only rotation), and several
// processes, each checking after its own 1 MiB, grew the file to 10 MiB plus
// 1 MiB per process. Every line is charged to the file's shared budget: the
// file is rotated as soon as a line takes it to the threshold, whoever wrote
// the bytes before it.
TEST_F(RotationTest, NoFileGrowsPastTheThresholdByMoreThanOneLine) {
  constexpr std::size_t kSmallThreshold = 256 << 10;
  constexpr int kWriters = 4;
  tavi_test::setRotationThresholdForTesting(kSmallThreshold);
  ASSERT_TRUE(open());  // makes the file, and its set, before the children
  std::vector<std::unique_ptr<tavi_test::ChildProcess>> children;
  for (int c = 0; c < kWriters; ++c) {
    children.push_back(std::make_unique<tavi_test::ChildProcess>([&](tavi_test::ChildProcess& self) {
      if (!self.awaitGo()) return 1;
      const std::string text(300, 'x');
      for (int i = 0; i < 1500; ++i) line(text.c_str());
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) child->go();
  for (auto& child : children) EXPECT_TRUE(child->succeeded());
  int copies = 0;
  for (const std::string& name : ListFolder(logsFolder())) {
    SCOPED_TRACE(name);
    if (name != "tavilib.log") ++copies;
    // A line is the message, its fields and a line feed: well under 1 KiB.
    EXPECT_LT(FileSizeOf(inLogs(name)), static_cast<std::int64_t>(kSmallThreshold + 1024));
  }
  EXPECT_GE(copies, 5);
}

// A host whose file-size limit (ulimit -f) lies below the log's size was
// killed by SIGXFSZ inside its logging call. The lines that cannot fit are
// dropped, and a rotation whose copy could not fit is not tried.
TEST_F(RotationTest, FileSizeLimitNeverKillsTheHost) {
  const struct {
    const char* name;
    std::size_t size;
  } rows[] = {{"log above the limit, below the threshold", 2 << 20},
              {"log due for rotation", kThreshold}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::WriteFiller(log_, row.size);
    const std::string before = tavi_test::ReadFileText(log_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit = {1 << 20, 1 << 20};  // SIGXFSZ keeps its default: death
      ::setrlimit(RLIMIT_FSIZE, &limit);
      tavi::LogTargetDefault target("ROTATION");
      const bool opened = target.configure("tavilib.log", nullptr) &&
                          tavi::LogTargetRegistry::getInstance()->addTarget(&target);
      for (int i = 0; i < 20; ++i) line("does not fit");
      tavi::LogTargetRegistry::getInstance()->removeTarget(&target);
      ::_exit(opened ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tavi_test::ReadFileText(log_), before);
    EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("tavilib.log"));
  }
}

TEST_F(RotationTest, RotatedFileNames) {
  struct Row {
    const char* path;
    const char* rotated;
  } rows[] = {
      {"/L/tavilib.log", "/L/tavilib 12-19-2026 14-35-25.log"},
      {"/L/archive.tar.gz", "/L/archive.tar 12-19-2026 14-35-25.gz"},
      {"/L/plain", "/L/plain 12-19-2026 14-35-25"},
      {"/L.d/plain", "/L.d/plain 12-19-2026 14-35-25"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string path = row.path;
    tavi::MakeRotatedFileName(path);
    EXPECT_EQ(path, row.rotated);
  }
}

TEST_F(RotationTest, CopyFileContentsCopiesWholeFilesOnly) {
  std::string source = inLogs("source.log");
  tavi_test::WriteFiller(source, 3 * 4096 + 17);
  EXPECT_TRUE(tavi::CopyFileContents(source.c_str(), inLogs("copy.log").c_str()));
  EXPECT_EQ(tavi_test::ReadFileText(inLogs("copy.log")), tavi_test::ReadFileText(source));
  // An existing destination is never overwritten.
  EXPECT_FALSE(tavi::CopyFileContents(source.c_str(), inLogs("copy.log").c_str()));
  EXPECT_FALSE(tavi::CopyFileContents(inLogs("missing.log").c_str(), inLogs("other.log").c_str()));
  // A FIFO in a log's place is refused at once (no writer would ever come).
  ASSERT_EQ(::mkfifo(inLogs("fifo.log").c_str(), 0600), 0);
  EXPECT_FALSE(tavi::CopyFileContents(inLogs("fifo.log").c_str(), inLogs("fifo copy.log").c_str()));
  EXPECT_THAT(ListFolder(logsFolder()), ElementsAre("copy.log", "fifo.log", "source.log"));
}

TEST_F(RotationTest, UnreadableSizeAnswersFalse) {
  ASSERT_TRUE(open());
  ASSERT_EQ(::unlink(log_.c_str()), 0);
  EXPECT_FALSE(target_->rotateIfNeeded());
}

}  // namespace
