// File-manager stand-ins.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "support/temp_root.h"

namespace platform {
namespace {

TEST(FilesTest, CreateDirectoryWithIntermediates) {
  tavi_test::TempRoot root;
  // Starts false, so the true expected below can only come from the call.
  bool isDirectory = false;
  EXPECT_TRUE(createDirectoryWithIntermediates(root.at("a/b/c")));
  EXPECT_TRUE(fileExists(root.at("a/b/c"), &isDirectory));
  EXPECT_TRUE(isDirectory);
  // An existing folder (also spelled with a trailing or doubled slash).
  EXPECT_TRUE(createDirectoryWithIntermediates(root.at("a/b/c")));
  EXPECT_TRUE(createDirectoryWithIntermediates(root.at("a//b/c/")));
  EXPECT_FALSE(createDirectoryWithIntermediates(""));
}

// Without the check, a file in the way would count as the folder made.
TEST(FilesTest, CreateDirectoryThroughAFileFails) {
  tavi_test::TempRoot root;
  std::string file = root.writeFile("f", "x");
  // The file is in the way once as the last level and once, in the next call, as a level in the
  // middle. Both must fail.
  EXPECT_FALSE(createDirectoryWithIntermediates(file));
  EXPECT_FALSE(createDirectoryWithIntermediates(file + "/sub/dir"));
  EXPECT_FALSE(fileExists(file + "/sub", nullptr));
}

TEST(FilesTest, CreateDirectoryFollowsALinkToAFolder) {
  tavi_test::TempRoot root;
  std::string target = root.makeDir("target");
  ASSERT_EQ(::symlink(target.c_str(), root.at("link").c_str()), 0);
  EXPECT_TRUE(createDirectoryWithIntermediates(root.at("link/x")));
  // Looked up through the target and not the link, which shows that the new folder was made inside
  // the linked one.
  EXPECT_TRUE(fileExists(target + "/x", nullptr));
}

TEST(FilesTest, FileExists) {
  tavi_test::TempRoot root;
  std::string file = root.writeFile("f.txt", "hello");
  std::string dir = root.makeDir("d");
  // Starts with the opposite of the expected answer, so the test notices if the flag is not
  // written. The same holds for the missing path below: the flag is true from the folder before it
  // and must be set to false.
  bool isDirectory = true;
  EXPECT_TRUE(fileExists(file, &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(fileExists(dir, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(fileExists(file, nullptr));
  EXPECT_FALSE(fileExists(root.at("missing"), &isDirectory));
  EXPECT_FALSE(isDirectory);
  ASSERT_EQ(::symlink(dir.c_str(), root.at("dirlink").c_str()), 0);
  EXPECT_TRUE(fileExists(root.at("dirlink"), &isDirectory));
  EXPECT_TRUE(isDirectory);
  // Links are followed, so one whose target is missing counts as not existing.
  ASSERT_EQ(::symlink(root.at("nowhere").c_str(), root.at("dangling").c_str()), 0);
  EXPECT_FALSE(fileExists(root.at("dangling"), nullptr));
}

TEST(FilesTest, ItemFileSize) {
  tavi_test::TempRoot root;
  std::string file = root.writeFile("f.txt", "hello");
  EXPECT_EQ(itemFileSize(file), 5u);
  // An empty file has size 0 while a missing one has no size at all; callers can tell the two
  // apart.
  EXPECT_EQ(itemFileSize(root.writeFile("empty", "")), 0u);
  EXPECT_FALSE(itemFileSize(root.at("missing")));
}

// lstat, not stat: the size of a link is the length of its target text.
TEST(FilesTest, ItemFileSizeOfALinkIsTheLinksOwnSize) {
  tavi_test::TempRoot root;
  std::string file = root.writeFile("big.txt", std::string(10000, 'x'));
  ASSERT_EQ(::symlink(file.c_str(), root.at("link").c_str()), 0);
  // file is the path text, so file.size() is the length of the link's target and not the 10000
  // bytes stored there.
  EXPECT_EQ(itemFileSize(root.at("link")), file.size());
  // A link to nothing still has a size of its own, since the target is not looked at.
  const char* dangling = "no-such-target";
  ASSERT_EQ(::symlink(dangling, root.at("dangling").c_str()), 0);
  EXPECT_EQ(itemFileSize(root.at("dangling")), std::strlen(dangling));
}

// A file of exactly the limit is read, one byte more is refused. (What is no
// regular file is tested with the readers built on this one, in
// tests/foundation/files_test.cc.)
TEST(FilesTest, ReadRegularFileKeepsToItsLimit) {
  tavi_test::TempRoot root;
  const std::string file = root.writeFile("ten.txt", "0123456789");
  struct Row {
    std::size_t limit;
    bool read;
  } rows[] = {{10, true}, {11, true}, {9, false}, {0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit);
    std::string bytes = "before";
    EXPECT_EQ(readRegularFile(file, bytes, row.limit), row.read);
    EXPECT_EQ(bytes, row.read ? "0123456789" : "");
  }
  std::string bytes;
  EXPECT_TRUE(readRegularFile(root.writeFile("empty.txt", ""), bytes, 0));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(readRegularFile(root.at("missing.txt"), bytes));
}

}  // namespace
}  // namespace platform
