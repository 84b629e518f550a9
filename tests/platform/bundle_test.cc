// Main bundle, executable, library image and file-package test.
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/nspath.h"
#include "platform/testing.h"
#include "support/temp_root.h"

namespace platform {
namespace {

// Reads the link Linux keeps to the running program, so the tests have an expected value that does
// not come from executablePath() itself. readlink adds no terminating null and returns the length,
// so the string is built from that length. A failed call gives an empty string, which
// ExecutablePathAndItsLimit rules out before comparing.
std::string RealExecutable() {
  char buffer[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, length) : std::string();
}

TEST(BundleTest, ExecutablePathAndItsLimit) {
  tavi_test::TempRoot root;
  const std::string exe = RealExecutable();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(executablePath(), exe);
  // The limit counts the terminating null: a path of n characters needs n + 1 bytes. One byte
  // less, or a limit of 0, gives no path instead of a shortened one.
  EXPECT_EQ(executablePath(exe.size() + 1), exe);
  EXPECT_FALSE(executablePath(exe.size()));
  EXPECT_FALSE(executablePath(0));
}

// Takes the override through its three states: a set path, which still obeys the byte limit,
// std::nullopt, which stands for a failed lookup, and cleared, which brings the real path back.
TEST(BundleTest, ExecutablePathHook) {
  tavi_test::TempRoot root;
  tavi_test::setExecutablePath("/opt/host/bin/tool");
  EXPECT_EQ(executablePath(), "/opt/host/bin/tool");
  EXPECT_FALSE(executablePath(18));  // 18 characters need 19 bytes
  EXPECT_EQ(executablePath(19), "/opt/host/bin/tool");
  tavi_test::setExecutablePath(std::nullopt);  // "the path does not fit"
  EXPECT_FALSE(executablePath());
  tavi_test::clearExecutablePath();
  EXPECT_EQ(executablePath(), RealExecutable());
  // Set once more to show that reset() drops the override just as clearExecutablePath() does.
  tavi_test::setExecutablePath("/x");
  tavi_test::reset();
  EXPECT_EQ(executablePath(), RealExecutable());
}

TEST(BundleTest, ImagePathContaining) {
  tavi_test::TempRoot root;
  auto image = imagePathContaining(reinterpret_cast<const void*>(&RealExecutable));
  ASSERT_TRUE(image);
  // Only the last components are compared, so the test does not depend on how the folder part of
  // the image path is spelled. The address belongs to a function of this test program, so the
  // image is the program's own file.
  EXPECT_EQ(nspath::lastPathComponent(*image), nspath::lastPathComponent(RealExecutable()));
  EXPECT_FALSE(imagePathContaining(nullptr));
  // The override wins whatever the address is: null now gives a path, and with std::nullopt even a
  // valid address gives none.
  tavi_test::setLibraryImagePath("/libkvx.so");
  EXPECT_EQ(imagePathContaining(nullptr), "/libkvx.so");
  tavi_test::setLibraryImagePath(std::nullopt);
  EXPECT_FALSE(imagePathContaining(reinterpret_cast<const void*>(&RealExecutable)));
  tavi_test::clearLibraryImagePath();
  EXPECT_EQ(imagePathContaining(reinterpret_cast<const void*>(&RealExecutable)), image);
}

// Under a sandbox root the main bundle is a fixed place below that root, not one derived from the
// running test program.
TEST(BundleTest, MainBundleInTheSandbox) {
  tavi_test::TempRoot root;
  const std::string bundle = root.at("Applications/Host.app");
  EXPECT_EQ(mainBundlePath(), bundle);
  EXPECT_EQ(mainBundlePrivateFrameworksPath(), bundle + "/Contents/Frameworks");
  EXPECT_EQ(mainBundleSharedFrameworksPath(), bundle + "/Contents/SharedFrameworks");
}

TEST(BundleTest, MainBundleHook) {
  tavi_test::TempRoot root;
  // The extension is matched without regard to case, so Host.APP keeps its frameworks under
  // Contents. The outer .app folder plays no part.
  tavi_test::setMainBundlePath(root.at("a/Outer.app/Host.APP"));
  EXPECT_EQ(mainBundlePath(), root.at("a/Outer.app/Host.APP"));
  EXPECT_EQ(mainBundlePrivateFrameworksPath(), root.at("a/Outer.app/Host.APP/Contents/Frameworks"));
  // A bundle path without the .app extension is taken as a plain folder, so the frameworks folders
  // lie directly in it, with no Contents level.
  tavi_test::setMainBundlePath("/opt/tool");
  EXPECT_EQ(mainBundlePrivateFrameworksPath(), "/opt/tool/Frameworks");
  EXPECT_EQ(mainBundleSharedFrameworksPath(), "/opt/tool/SharedFrameworks");
  tavi_test::setMainBundlePath(std::nullopt);  // "no bundle path"
  EXPECT_FALSE(mainBundlePath());
  EXPECT_FALSE(mainBundlePrivateFrameworksPath());
  EXPECT_FALSE(mainBundleSharedFrameworksPath());
  tavi_test::clearMainBundlePath();
  EXPECT_EQ(mainBundlePath(), root.at("Applications/Host.app"));
}

// No TempRoot here, and the variable is unset, so the bundle comes from the real executable.
// reset() drops overrides that would otherwise answer first. The test program lies in no .app, so
// the folder holding it is the answer.
TEST(BundleTest, MainBundleOutsideTheSandbox) {
  ::unsetenv("KVX_PLATFORM_ROOT");
  tavi_test::reset();
  EXPECT_EQ(mainBundlePath(), nspath::deletingLastPathComponent(RealExecutable()));
}

// An .app folder is the bundle only when the executable lies exactly in its Contents/MacOS;
// otherwise the executable's own folder is. So /a/X.app/MacOS/prog gives /a/X.app/MacOS, because
// the Contents level is missing, and /prog gives the root folder.
TEST(BundleTest, MainBundleRuleForExecutables) {
  struct Row {
    const char* executable;
    const char* bundle;
  };
  const Row rows[] = {
      {"/Applications/Host.app/Contents/MacOS/Host", "/Applications/Host.app"},
      {"/a/X.APP/Contents/MacOS/prog", "/a/X.APP"},
      {"/usr/bin/prog", "/usr/bin"},
      {"/a/X.app/MacOS/prog", "/a/X.app/MacOS"},
      {"/a/X/Contents/MacOS/prog", "/a/X/Contents/MacOS"},
      {"/prog", "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.executable);
    EXPECT_EQ(mainBundlePathForExecutable(row.executable), row.bundle);
  }
}

// A package must be an existing folder whose final extension is one of the known ones, in either
// case. X.app.bak ends in bak and X.application is not app, so both fail, as does the regular file
// file.app.
TEST(BundleTest, IsFilePackage) {
  tavi_test::TempRoot root;
  root.makeDir("X.app");
  root.makeDir("Y.APP");
  root.makeDir("Z.bundle");
  root.makeDir("W.framework");
  root.makeDir("V.Plugin");
  root.makeDir("plain");
  // These inner folders must exist for the last two rows to resolve: X.app/Inner.app/.. is X.app,
  // a package, while plain/Inner.app/.. is plain, which is not.
  root.makeDir("X.app/Inner.app");
  root.makeDir("plain/Inner.app");
  root.makeDir("X.app.bak");
  root.makeDir("X.application");
  root.writeFile("file.app", "x");
  ASSERT_EQ(::symlink(root.at("X.app").c_str(), root.at("L.app").c_str()), 0);
  struct Row {
    std::string path;
    bool package;
  };
  const Row rows[] = {
      {root.at("X.app"), true},        {root.at("Y.APP"), true},
      {root.at("Z.bundle"), true},     {root.at("W.framework"), true},
      {root.at("V.Plugin"), true},     {root.at("X.app/"), true},
      {root.at("L.app"), true},        {root.at("plain"), false},
      {root.at("missing.app"), false}, {root.at("file.app"), false},
      {root.at("X.app.bak"), false},   {root.at("X.application"), false},
      // Judged by the item the path names, not by its last text component.
      {root.at("X.app/Inner.app/.."), true},
      {root.at("plain/Inner.app/.."), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(isFilePackage(row.path), row.package);
  }
}

}  // namespace
}  // namespace platform
