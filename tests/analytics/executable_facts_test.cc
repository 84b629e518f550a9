// The running executable's path and the file name of a path.
#include "analytics/executable_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/testing.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

constexpr char kUntouched[] = "untouched";

class ExecutableFactsTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(ExecutableFactsTest, FileNameFromPath) {
  struct Row {
    const char* path;
    const char* name;
  };
  const Row rows[] = {
      {"/usr/bin/tool", "tool"}, {"tool", "tool"},  {"/usr/bin/", ""},
      {"/", ""},                 {"", ""},          {"a//b", "b"},
      {"./x.app", "x.app"},      {"/a b/c d", "c d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string name = kUntouched;
    // An empty name still counts as success: nothing follows the last slash of "/usr/bin/", so the
    // marker is replaced by an empty text.
    EXPECT_TRUE(GetFileNameFromPath(row.path, name));
    EXPECT_EQ(name, row.name);
  }
  // Input and output are the same string here, so the name has to survive the overwriting of the
  // path it is cut from.
  std::string same = "/usr/bin/tool";
  GetFileNameFromPath(same, same);
  EXPECT_EQ(same, "tool");
}

TEST_F(ExecutableFactsTest, ExecutablePathAndName) {
  char self[4096] = {};
  // readlink writes no terminator. Reading at most one byte less than the zeroed buffer holds
  // keeps a NUL at the end of the path.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string path;
  ASSERT_TRUE(GetExecutablePath(path));
  EXPECT_EQ(path, self);
  std::string name;
  ASSERT_TRUE(GetFileNameFromPath(path, name));
  // Ties the test to the name of its own binary; renaming the build target needs a change here.
  EXPECT_EQ(name, "analytics_executable_facts_test");

  tavi_test::setExecutablePath(std::string(1023, 'x'));  // fits with its terminator
  ASSERT_TRUE(GetExecutablePath(path));
  EXPECT_EQ(path.size(), 1023u);
}

TEST_F(ExecutableFactsTest, PathThatDoesNotFitLeavesTheTextUntouched) {
  struct Row {
    const char* name;
    std::optional<std::string> reported;
  };
  // 1023 characters and a terminator make 1024 bytes and are accepted above; one character more is
  // already refused.
  const Row rows[] = {
      {"executable path that does not fit", std::nullopt},
      {"executable path of 1024 bytes", std::string(1024, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::setExecutablePath(row.reported);
    std::string out = kUntouched;
    EXPECT_FALSE(GetExecutablePath(out));
    EXPECT_EQ(out, kUntouched);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
