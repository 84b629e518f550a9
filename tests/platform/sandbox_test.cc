// The sandbox root setting, read at every call.
#include "platform/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_root.h"

namespace platform {
namespace {

TEST(SandboxTest, UnsetOrEmptyMeansNoSandbox) {
  ::unsetenv("KVX_PLATFORM_ROOT");
  EXPECT_FALSE(sandboxRoot());
  EXPECT_EQ(rootedPath("/tmp/tavilib.log"), "/tmp/tavilib.log");
  ::setenv("KVX_PLATFORM_ROOT", "", 1);
  EXPECT_FALSE(sandboxRoot());
  EXPECT_EQ(rootedPath("/tmp/tavilib.log"), "/tmp/tavilib.log");
  ::unsetenv("KVX_PLATFORM_ROOT");
}

TEST(SandboxTest, RootIsReadAtEveryCall) {
  tavi_test::TempRoot root;
  EXPECT_EQ(sandboxRoot(), root.path());
  EXPECT_EQ(rootedPath("/tmp/tavilib.log"), root.path() + "/tmp/tavilib.log");
  ::setenv("KVX_PLATFORM_ROOT", "/elsewhere/", 1);
  EXPECT_EQ(sandboxRoot(), "/elsewhere");
  EXPECT_EQ(rootedPath("/Applications/Utilities/V.app"), "/elsewhere/Applications/Utilities/V.app");
  ::setenv("KVX_PLATFORM_ROOT", root.path().c_str(), 1);
}

}  // namespace
}  // namespace platform
