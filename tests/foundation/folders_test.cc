/*
 * Checks where the library looks for its support folders and its own image, and which folders a
 * lookup creates on the way. Expected support paths are built from the temporary root and the home
 * folder it gives; the length test moves the platform root itself through KVX_PLATFORM_ROOT. Two
 * image tests set the path the loader would give, and the last one leaves the answer to the real
 * loader.
 */
#include "foundation/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/files.h"
#include "foundation/strings.h"
#include "platform/testing.h"
#include "support/temp_root.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Resolved(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  std::free(resolved);
  return result;
}

class FoldersTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(FoldersTest, MakerSupportFolderIsPerUserOnlyForSelector4) {
  struct Row {
    int selector;
    std::string expected;
  };
  const std::string user = root_.runnerHome() + "/Library/Application Support/Velmo";
  const std::string local = root_.at("Library/Application Support/Velmo");
  // 1 and -1 show that other values fall back to the shared folder instead of failing.
  const Row rows[] = {{4, user}, {0, local}, {2, local}, {1, local}, {-1, local}};
  for (const Row& row : rows) {
    SCOPED_TRACE("selector " + std::to_string(row.selector));
    char buffer[kPathBufferSize];
    ASSERT_EQ(GetMakerSupportFolder(buffer, row.selector), buffer);
    EXPECT_EQ(std::string(buffer), row.expected);
    EXPECT_TRUE(IsFolder(row.expected)) << "the maker's folder is created";
    // A second call finds the folder in place.
    ASSERT_EQ(GetMakerSupportFolder(buffer, row.selector), buffer);
    EXPECT_EQ(std::string(buffer), row.expected);
  }
}

TEST_F(FoldersTest, ApplicationSupportFolderIsCreatedByTheLookup) {
  char buffer[kPathBufferSize];
  ASSERT_EQ(GetApplicationSupportFolder(buffer, 0), buffer);
  EXPECT_EQ(std::string(buffer), root_.at("Library/Application Support"));
  EXPECT_TRUE(IsFolder(buffer));
  // Making the maker's folder is left to GetMakerSupportFolder.
  EXPECT_FALSE(PathExists(root_.at("Library/Application Support/Velmo").c_str()));
}

TEST_F(FoldersTest, MakerSupportFolderFailsWhenTheSupportFolderCannotBeMade) {
  // A plain file in the place of a parent folder stops mkdir for root too, which a mode would not.
  root_.writeFile("Library", "a file where the folder should be");
  char buffer[kPathBufferSize];
  EXPECT_EQ(GetApplicationSupportFolder(buffer, 0), nullptr);
  EXPECT_EQ(GetMakerSupportFolder(buffer, 0), nullptr);
}

// Makes a folder refuse new entries for its lifetime: mode 0555 for an
// ordinary user, the immutable flag for root (whom modes do not stop).
class ReadOnlyFolder {
 public:
  // active_ stays false when a step fails, so the test can skip instead of failing where the file
  // system has no such flag.
  explicit ReadOnlyFolder(const std::string& path) : path_(path) {
    if (::geteuid() != 0) {
      active_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    // The flags are read first and one bit added, since setting them replaces the whole set.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      active_ = immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  // Undoes whichever way was used; immutable_ tells the two apart. In the test below it runs when
  // the body ends, before the fixture's root_ is destroyed, so the folder takes changes again by
  // then.
  ~ReadOnlyFolder() {
    if (!active_) return;
    if (!immutable_) {
      ::chmod(path_.c_str(), 0755);
      return;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return active_; }

 private:
  std::string path_;
  bool active_ = false;
  bool immutable_ = false;
};

TEST_F(FoldersTest, MakerSupportFolderFailsWhenVelmoCannotBeMade) {
  std::string support = root_.makeDir("Library/Application Support");
  ReadOnlyFolder readOnly(support);
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a folder read-only here";
  char buffer[kPathBufferSize];
  EXPECT_EQ(GetMakerSupportFolder(buffer, 0), nullptr);
  EXPECT_FALSE(PathExists((support + "/Velmo").c_str()));
}

// With the support folder's path near the buffer limit, "/Velmo" cut short
// would name (and create) some other folder.
TEST_F(FoldersTest, MakerSupportFolderNeedsRoomForTheWholeName) {
  const std::string suffix = "/Library/Application Support";
  struct Row {
    std::size_t supportLength;
    bool found;
  };
  // "/Velmo" is 6 bytes and the terminator 1. With a 1024-byte buffer a support path of 1017 gives
  // 1017 + 6 + 1 = 1024 and just fits; 1018 is one too many. At 1023 the support path itself still
  // fits, but nothing after it.
  const Row rows[] = {
      {kPathBufferSize - 7, true}, {kPathBufferSize - 6, false}, {kPathBufferSize - 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE("support folder of " + std::to_string(row.supportLength) + " bytes");
    std::string base = root_.path() + "/" + std::to_string(row.supportLength);
    std::size_t need = row.supportLength - suffix.size() - base.size();
    std::string relative;
    // A turn spends 101 bytes, a slash and 100 letters. Stopping at 102 rather than 101 keeps at
    // least 2 bytes for the last part: 103 leaves 2, a slash and one letter, while a further turn
    // at 102 would leave a bare slash.
    while (need > 102) {
      relative.push_back('/');
      relative.append(100, 'r');
      need -= 101;
    }
    relative.push_back('/');
    relative.append(need - 1, 'r');
    std::string sandbox = base + relative;
    ASSERT_EQ(sandbox.size() + suffix.size(), row.supportLength);
    root_.makeDir(sandbox.substr(root_.path().size() + 1));
    ::setenv("KVX_PLATFORM_ROOT", sandbox.c_str(), 1);

    char buffer[kPathBufferSize];
    char* result = GetMakerSupportFolder(buffer, 0);
    std::string support = sandbox + suffix;
    if (row.found) {
      ASSERT_EQ(result, buffer);
      EXPECT_EQ(std::string(buffer), support + "/Velmo");
      EXPECT_TRUE(IsFolder(buffer));
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_TRUE(IsFolder(support));
      // rmdir succeeds only on an empty folder, so this also catches a cut name such as "/Velm".
      EXPECT_EQ(::rmdir(support.c_str()), 0) << "something was created inside";
    }
  }
}

TEST_F(FoldersTest, LibraryImagePathAndFolderAreResolved) {
  std::string real = Resolved(root_.makeDir("opt/lib"));
  root_.writeFile("opt/lib/libtavi.so", "");
  ASSERT_EQ(::symlink(root_.at("opt").c_str(), root_.at("alias").c_str()), 0);
  // Goes through both a symbolic link and a dot-dot, so the path comes out right only if it is
  // fully resolved.
  tavi_test::setLibraryImagePath(root_.at("alias/lib/../lib/libtavi.so"));

  char image[kPathBufferSize];
  ASSERT_EQ(GetLibraryImagePath(image), image);
  EXPECT_EQ(std::string(image), real + "/libtavi.so");

  char folder[kPathBufferSize];
  // Left-over marker bytes would show a missing terminator.
  std::memset(folder, 'x', sizeof folder);
  ASSERT_EQ(GetLibraryFolder(folder), folder);
  EXPECT_EQ(std::string(folder), real);
}

TEST_F(FoldersTest, LibraryFolderFailsWithoutAnImage) {
  struct Row {
    const char* name;
    std::optional<std::string> image;
  };
  // Both lookups must give null in either case; a path that does not resolve is not handed back as
  // it is.
  const Row rows[] = {
      {"the loader knows no image", std::nullopt},
      {"the image path does not resolve", root_.at("missing/libtavi.so")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::setLibraryImagePath(row.image);
    char buffer[kPathBufferSize];
    EXPECT_EQ(GetLibraryImagePath(buffer), nullptr);
    EXPECT_EQ(GetLibraryFolder(buffer), nullptr);
  }
}

// Without a hook the loader answers for this test program, which holds the
// library's code.
TEST_F(FoldersTest, LibraryFolderWithoutHookIsTheFolderOfTheImage) {
  // /proc/self/exe links to the running program, so the expected path is found without asking the
  // loader.
  std::string executable = Resolved("/proc/self/exe");
  ASSERT_FALSE(executable.empty());
  char image[kPathBufferSize];
  ASSERT_EQ(GetLibraryImagePath(image), image);
  EXPECT_EQ(std::string(image), executable);
  char folder[kPathBufferSize];
  ASSERT_EQ(GetLibraryFolder(folder), folder);
  EXPECT_EQ(std::string(folder), executable.substr(0, executable.rfind('/')));
}

}  // namespace
