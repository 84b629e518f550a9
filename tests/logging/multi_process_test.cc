// Several processes append to one log while it is rotated under them: every
// line must land exactly once, whole, in the log or one of its copies.
#include <gtest/gtest.h>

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

class MultiProcessTest : public tavi_test::LoggingTest {};

TEST_F(MultiProcessTest, EveryLineOnceAndWholeAcrossRotations) {
  // Small files and a size check with every line, so rotations happen often
  // while the others write (the children inherit the hooks and the clock).
  tavi_test::setRotationThresholdForTesting(64 * 1024);
  const std::string padding(120, '=');

  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<ChildProcess>([&, c](ChildProcess& self) {
      tavi::LogTargetDefault target("MULTI");
      if (!target.configure("tavilib.log", nullptr)) return 2;
      target.setLevel(0);
      if (!tavi::LogTargetRegistry::getInstance()->addTarget(&target)) return 3;
      if (!self.awaitGo()) return 4;
      tavi::Logger logger("MULTI");
      for (int i = 0; i < kLinesPerChild; ++i) {
        tavi_test::advanceClock(3600 * 1000);  // the size is due for a check
        logger.info("child %d line %d %s", c, i, padding.c_str());
      }
      tavi::LogTargetRegistry::getInstance()->removeTarget(&target);
      self.report("done");
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) child->go();
  for (auto& child : children) {
    EXPECT_EQ(child->readAllReports(), "done");
    EXPECT_TRUE(child->succeeded());
  }

  std::map<std::string, int> seen;
  int files = 0;
  int broken = 0;
  for (const std::string& name : tavi_test::ListFolder(logsFolder())) {
    if (name.rfind("tavilib", 0) != 0) continue;
    ++files;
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
          message.size() < padding.size() ||
          message.compare(message.size() - padding.size(), padding.size(), padding) != 0) {
        ++broken;
        continue;
      }
      ++seen[message.substr(0, message.size() - padding.size() - 1)];
    }
  }
  EXPECT_EQ(broken, 0);
  EXPECT_GT(files, 5) << "the log was rotated while the children wrote";
  int missing = 0;
  int repeated = 0;
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kLinesPerChild; ++i) {
      auto found = seen.find("child " + std::to_string(c) + " line " + std::to_string(i));
      if (found == seen.end()) {
        ++missing;
      } else if (found->second != 1) {
        ++repeated;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kLinesPerChild));
}

}  // namespace
