// The sandbox root setting, read at every call.
#include "platform/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_root.h"

namespace platform {
namespace {

// An empty variable counts as unset. In both cases there is no root and paths come back unchanged.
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
  // The trailing slash is dropped from the root, so joining it with an absolute path gives one
  // slash and not two.
  EXPECT_EQ(sandboxRoot(), "/elsewhere");
  EXPECT_EQ(rootedPath("/Applications/Utilities/V.app"), "/elsewhere/Applications/Utilities/V.app");
  ::setenv("KVX_PLATFORM_ROOT", root.path().c_str(), 1);
}

// The non-allocating form gives what rootedPath gives, or refuses a buffer
// the result does not fit, leaving it untouched.
TEST(SandboxTest, RootedPathIntoAgreesWithRootedPath) {
  // A root of "/" shrinks to nothing and leaves the path as it is, while "/r///" loses all three
  // slashes. A relative path gets a slash put before it, and an empty path gives the bare root
  // "/r" without one.
  struct Row {
    const char* root;  // null: unset
    const char* path;
    const char* expected;
  } rows[] = {
      {nullptr, "/tmp/tavilib.log", "/tmp/tavilib.log"},
      {"", "/tmp/tavilib.log", "/tmp/tavilib.log"},
      {"/", "/tmp/tavilib.log", "/tmp/tavilib.log"},
      {"/r", "/tmp/tavilib.log", "/r/tmp/tavilib.log"},
      {"/r///", "/tmp/tavilib.log", "/r/tmp/tavilib.log"},
      {"/r", "relative/x", "/r/relative/x"},
      {"/r", "", "/r"},
  };
  for (const Row& row : rows) {
    // A null root needs its own text here, since a std::string must not be built from a null
    // pointer.
    SCOPED_TRACE(std::string(row.root ? row.root : "(unset)") + " + " + row.path);
    if (row.root != nullptr) {
      ::setenv("KVX_PLATFORM_ROOT", row.root, 1);
    } else {
      ::unsetenv("KVX_PLATFORM_ROOT");
    }
    EXPECT_EQ(rootedPath(row.path), row.expected);
    char out[64];
    ASSERT_TRUE(rootedPathInto(row.path, out, sizeof out));
    EXPECT_STREQ(out, row.expected);
    // The size counts the terminator. For the expected "/r" it is 3, so a buffer of 3 bytes is
    // accepted and one of 2 is refused.
    const std::size_t exact = std::strlen(row.expected) + 1;
    ASSERT_TRUE(rootedPathInto(row.path, out, exact)) << "the terminator fits exactly";
    char small[64];
    // The expected results all begin with a slash, so an 'x' still in the first byte shows that no
    // result was started there.
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(rootedPathInto(row.path, small, exact - 1));
    EXPECT_EQ(small[0], 'x') << "a refused buffer stays untouched";
  }
  // A null path is refused as well. The root of the last row, "/r", is still set at this point.
  EXPECT_FALSE(rootedPathInto(nullptr, nullptr, 0));
  ::unsetenv("KVX_PLATFORM_ROOT");
}

}  // namespace
}  // namespace platform
