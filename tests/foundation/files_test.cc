#include "foundation/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/strings.h"
#include "foundation/xml_text.h"
#include "support/temp_root.h"

// The oversized-file case asks for an allocation the sanitizers' allocators
// would otherwise treat as a fatal error instead of returning null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// realpath allocates the result when given no buffer, so it is freed here; a failure gives an
// empty string. Expected paths go through this because the temporary root may itself lie behind a
// symbolic link.
std::string Resolved(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  std::free(resolved);
  return result;
}

class FilesTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

// --- ReadLine ---------------------------------------------------------------

TEST_F(FilesTest, ReadLineSplitsOnEveryLineEnd) {
  struct Row {
    const char* name;
    std::string content;
    std::size_t size;
    std::vector<std::pair<int, std::string>> lines;  // results until -1
  };
  // A result is the number of characters stored, 0 for an empty line and -1 for the end. With size
  // 5, "0123456789" gives four characters and a terminator, and 456789 is skipped so that the next
  // call starts at "xy". After a CR the next byte must be looked at for an LF but not lost:
  // "a\rbc" still gives "bc".
  const Row rows[] = {
      {"CR LF, CR and LF", "a\r\nb\rc\n", 16, {{1, "a"}, {1, "b"}, {1, "c"}, {-1, ""}}},
      {"LF with an empty line", "a\n\nb\n", 16, {{1, "a"}, {0, ""}, {1, "b"}, {-1, ""}}},
      {"CR CR is two line ends", "a\r\rb", 16, {{1, "a"}, {0, ""}, {1, "b"}, {-1, ""}}},
      {"CR keeps the next character", "a\rbc\n", 16, {{1, "a"}, {2, "bc"}, {-1, ""}}},
      {"long line is cut and the rest dropped",
       "0123456789\nxy\n",
       5,
       {{4, "0123"}, {2, "xy"}, {-1, ""}}},
      {"last line without line end", "ab\ncd", 16, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
      {"CR at the end of the file", "ab\r", 16, {{2, "ab"}, {-1, ""}}},
      {"lone CR at the end of the file", "\r", 16, {{-1, ""}}},
      {"empty file", "", 16, {{-1, ""}}},
      {"size 1 stores nothing", "abc\n", 1, {{0, ""}, {-1, ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = root_.writeFile("lines.txt", row.content);
    FILE* file = FileOpen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      char buffer[32];
      // The marker bytes make the string comparison fail unless ReadLine ends the buffer itself,
      // also when it returns -1.
      std::memset(buffer, 'x', sizeof buffer);
      EXPECT_EQ(ReadLine(file, buffer, row.size), row.lines[i].first);
      EXPECT_STREQ(buffer, row.lines[i].second.c_str());
    }
    // The end stays the end.
    char buffer[32];
    EXPECT_EQ(ReadLine(file, buffer, row.size), -1);
    std::fclose(file);
  }
}

// --- ReadWholeFile ----------------------------------------------------------

TEST_F(FilesTest, ReadWholeFileReadsEveryByteAndTerminates) {
  struct Row {
    const char* name;
    std::string content;
  };
  const Row rows[] = {
      {"empty file", ""},
      {"text", "line one\nline two\n"},
      {"binary with a zero byte", std::string("ab\0cd", 5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = root_.writeFile("whole.bin", row.content);
    char* text = nullptr;
    ASSERT_EQ(ReadWholeFile(&text, path.c_str()), static_cast<std::int64_t>(row.content.size()));
    ASSERT_NE(text, nullptr);
    // Compared by length, since a C string comparison would stop at the zero byte inside the
    // binary row.
    EXPECT_EQ(std::string(text, row.content.size()), row.content);
    EXPECT_EQ(text[row.content.size()], '\0');
    std::free(text);
  }
}

TEST_F(FilesTest, ReadWholeFileRefusesBadArgumentsWithoutTouchingThePointer) {
  std::string missing = root_.at("missing.txt");
  // text starts at this address, so a change of the pointer is seen, even to null.
  char sentinel = 0;
  struct Row {
    const char* name;
    bool nullText;
    const char* path;
  };
  const Row rows[] = {
      {"null text address", true, missing.c_str()},
      {"null path", false, nullptr},
      {"empty path", false, ""},
      {"missing file", false, missing.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char* text = &sentinel;
    EXPECT_EQ(ReadWholeFile(row.nullText ? nullptr : &text, row.path), -1);
    EXPECT_EQ(text, &sentinel);
  }
}

// Something other than a regular file at the path, or at the end of a link
// there: a FIFO made open() wait for a writer that never comes (the caller
// hung for ever, holding whatever lock it held), /dev/zero was read until
// memory ran out, a folder was "read" as an empty text. A file larger than
// 16 MiB is refused as well rather than read into memory. Both readers
// share the rule.
TEST_F(FilesTest, WholeFileReadsRefuseWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo = root_.at("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = root_.at("fifo-link.xml");
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  const std::string zeroLink = root_.at("zero-link.xml");
  ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
  const std::string folder = root_.at("folder.xml");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string large = root_.writeFile("large.xml", "");
  ASSERT_EQ(::truncate(large.c_str(), 16 * 1024 * 1024 + 1), 0);
  const std::pair<const char*, std::string> rows[] = {
      {"FIFO", fifo},           {"link to a FIFO", fifoLink},
      {"link to /dev/zero", zeroLink}, {"folder", folder},
      {"one byte over 16 MiB", large},
  };
  for (const auto& [name, path] : rows) {
    SCOPED_TRACE(name);
    char sentinel = 0;
    char* text = &sentinel;
    EXPECT_EQ(ReadWholeFile(&text, path.c_str()), -1);
    EXPECT_EQ(text, nullptr);
    std::string bytes = "before";
    EXPECT_FALSE(ReadRegularFile(path, bytes));
    EXPECT_EQ(bytes, "");
  }
}

// A regular file reached through a link is read, up to exactly 16 MiB.
TEST_F(FilesTest, WholeFileReadsReadRegularFilesUpToTheLimit) {
  const std::string atLimit = root_.writeFile("limit.xml", "");
  ASSERT_EQ(::truncate(atLimit.c_str(), 16 * 1024 * 1024), 0);
  const std::string small = root_.writeFile("small.xml", std::string("<a>\0</a>", 8));
  const std::string link = root_.at("link.xml");
  ASSERT_EQ(::symlink(small.c_str(), link.c_str()), 0);
  struct Row {
    const char* name;
    std::string path;
    std::size_t size;
  } rows[] = {
      {"16 MiB", atLimit, 16 * 1024 * 1024},
      {"a zero byte inside", small, 8},
      {"through a link", link, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes;
    ASSERT_TRUE(ReadRegularFile(row.path, bytes));
    EXPECT_EQ(bytes.size(), row.size);
    char* text = nullptr;
    EXPECT_EQ(ReadWholeFile(&text, row.path.c_str()), static_cast<std::int64_t>(row.size));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, bytes.data(), row.size), 0);
    std::free(text);
  }
}

// The buffer goes to TinyXML as it stands, and TinyXML may read up to 3
// bytes past the terminator of a text that ends inside a UTF-8 sequence.
TEST_F(FilesTest, ReadWholeFileLeavesZeroBytesForTheXmlParserAfterTheText) {
  // 0xF4 opens a four-byte UTF-8 sequence, so the text stops three bytes short of a whole
  // character.
  const std::string content = "<a>\xF4";
  const std::string path = root_.writeFile("cut.xml", content);
  char* text = nullptr;
  ASSERT_EQ(ReadWholeFile(&text, path.c_str()), static_cast<std::int64_t>(content.size()));
  // Index 0 is the terminator itself, so the padding counts it.
  for (std::size_t i = 0; i < kXmlParserPadding; ++i) {
    EXPECT_EQ(text[content.size() + i], '\0') << "byte " << i << " after the text";
  }
  std::free(text);
}

// A size whose low 32 bits are small: read as 32 bits it would allocate a few
// bytes and report a short read as the whole file.
TEST_F(FilesTest, ReadWholeFileRefusesASizeThatCannotBeAllocated) {
  std::string path = root_.writeFile("huge.bin", "");
  // 2^43 + 5 has 5 as its low 32 bits. ftruncate only sets the size, so a sparse file takes up
  // almost no disk space.
  const off_t huge = (off_t{1} << 43) + 5;
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  int truncated = ::ftruncate(fd, huge);
  ::close(fd);
  if (truncated != 0) GTEST_SKIP() << "the file system holds no sparse file of 8 TiB";
  char sentinel = 0;
  char* text = &sentinel;
  EXPECT_EQ(ReadWholeFile(&text, path.c_str()), -1);
  EXPECT_EQ(text, nullptr);
}

// --- Folders, temp folder, existence -----------------------------------------

TEST_F(FilesTest, MakeDirectoryCreatesOneFolderAndAcceptsAnExistingEntry) {
  std::string folder = root_.at("made");
  EXPECT_EQ(MakeDirectory(folder.c_str()), 0);
  struct stat status;
  ASSERT_EQ(FileStat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(MakeDirectory(folder.c_str()), 0) << "existing folder";

  std::string file = root_.writeFile("plain", "x");
  EXPECT_EQ(MakeDirectory(file.c_str()), 0) << "an existing file is EEXIST too";

  std::string nested = root_.at("absent/child");
  EXPECT_EQ(MakeDirectory(nested.c_str()), -1) << "only one level is made";
  EXPECT_FALSE(PathExists(nested.c_str()));
}

TEST_F(FilesTest, MakeDirectoryUsesMode0755) {
  // With the usual umask of 022 a requested 0777 would also end up as 0755, so the mask is cleared
  // to see the mode really asked for. It belongs to the whole process; the check before the
  // restore is an EXPECT so that a failure cannot skip it.
  mode_t previous = ::umask(0);
  std::string folder = root_.at("mode");
  EXPECT_EQ(MakeDirectory(folder.c_str()), 0);
  ::umask(previous);
  struct stat status;
  ASSERT_EQ(FileStat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(FilesTest, RemoveFileAndPathExists) {
  std::string file = root_.writeFile("gone", "x");
  EXPECT_TRUE(PathExists(file.c_str()));
  EXPECT_EQ(RemoveFile(file.c_str()), 0);
  EXPECT_FALSE(PathExists(file.c_str()));
  EXPECT_EQ(RemoveFile(file.c_str()), -1);
  struct stat status;
  EXPECT_EQ(FileStat(file.c_str(), &status), -1);
}

// "/tmp" is 4 characters and a terminator. A buffer of 4 is refused and left untouched rather than
// given a cut path.
TEST(GetTempFolderTest, WritesTmpIntoBuffersOfFiveBytesOrMore) {
  struct Row {
    std::size_t size;
    bool written;
  };
  const Row rows[] = {{0, false}, {4, false}, {5, true}, {1024, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    char buffer[1024];
    std::memset(buffer, 'x', sizeof buffer);
    char* result = GetTempFolder(buffer, row.size);
    if (row.written) {
      EXPECT_EQ(result, buffer);
      EXPECT_STREQ(buffer, "/tmp");
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(buffer[0], 'x');
    }
  }
}

// --- PathDirName --------------------------------------------------------------

TEST(PathDirNameTest, GivesTheFolderPartAndLeavesTheArgumentAlone) {
  struct Row {
    const char* path;
    const char* folder;
  };
  const Row rows[] = {
      {"/usr/lib/libtavi.so", "/usr/lib"},
      {"/usr/lib/", "/usr"},
      {"libtavi.so", "."},
      {"/", "/"},
      {"/libtavi.so", "/"},
      {"", "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Compared again afterwards, because POSIX lets dirname write into its argument.
    std::string argument = row.path;
    EXPECT_STREQ(PathDirName(argument.c_str()), row.folder);
    EXPECT_EQ(argument, row.path);
  }
}

// --- ResolvePath --------------------------------------------------------------

TEST_F(FilesTest, ResolvePathRemovesLinksDotsAndDotDots) {
  std::string real = Resolved(root_.makeDir("a/b"));
  ASSERT_FALSE(real.empty());
  ASSERT_EQ(::symlink(root_.at("a").c_str(), root_.at("link").c_str()), 0);
  struct Row {
    const char* name;
    std::string path;
    std::string expected;  // empty: null result
  };
  const Row rows[] = {
      {"dot and dot-dot", root_.at("a/./b/../b"), real},
      {"symbolic link", root_.at("link/b"), real},
      {"missing entry", root_.at("a/missing"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char buffer[kPathBufferSize];
    char* result = ResolvePath(row.path.c_str(), buffer);
    if (row.expected.empty()) {
      EXPECT_EQ(result, nullptr);
    } else {
      ASSERT_EQ(result, buffer);
      EXPECT_EQ(std::string(buffer), row.expected);
    }
  }
}

// realpath would write the whole resolved path (up to 4096 bytes) into the
// caller's 1024-byte buffer.
TEST_F(FilesTest, ResolvePathRefusesAResultLongerThanTheBuffer) {
  // Names of 100 bytes stay below the usual limit for one component, while the whole path passes
  // 1024.
  std::string relative;
  while (root_.at(relative).size() < 1100) relative += std::string(100, 'd') + "/";
  std::string deep = root_.makeDir(relative);
  ASSERT_TRUE(PathExists(deep.c_str()));

  // The bytes after the first kPathBufferSize are guards: a write past the limit lands in this
  // test's own memory, where the loop finds it. 4096 of them leave room for the longest result
  // realpath writes.
  std::vector<char> arena(kPathBufferSize + 4096, 'g');
  EXPECT_EQ(ResolvePath(deep.c_str(), arena.data()), nullptr);
  for (std::size_t i = kPathBufferSize; i < arena.size(); ++i) {
    ASSERT_EQ(arena[i], 'g') << "byte " << i << " past the buffer was written";
  }
}

TEST_F(FilesTest, ResolvePathAcceptsAResultThatJustFits) {
  std::string base = Resolved(root_.path());
  // Keeps the unsigned need below from wrapping round: it is at least 1.
  ASSERT_LT(base.size() + 2, kPathBufferSize);
  // Components of 200 bytes (and one last, shorter or slightly longer) until
  // the resolved path is 1023 bytes long.
  std::size_t need = kPathBufferSize - 1 - (base.size() + 1);
  std::string relative;
  // A turn uses 201 bytes, name and slash, and the loop ends with 1 to 201 left, so the last name
  // is never empty. With a 20-byte base, need runs 1002, 801, 600, 399, 198, and 21 + 804 + 198 is
  // 1023.
  while (need > 201) {
    relative += std::string(200, 'f') + "/";
    need -= 201;
  }
  relative += std::string(need, 'f');
  ASSERT_EQ(base.size() + 1 + relative.size(), kPathBufferSize - 1);
  std::string deep = root_.makeDir(relative);
  char buffer[kPathBufferSize];
  // 1023 bytes and the terminator fill the buffer exactly.
  ASSERT_EQ(ResolvePath(deep.c_str(), buffer), buffer);
  EXPECT_EQ(std::string(buffer), base + "/" + relative);
}

// --- ResolvePlainFolder ---------------------------------------------------------

// Links above the checked levels are followed (resolved away); the checked
// levels themselves must be real folders.
TEST_F(FilesTest, ResolvePlainFolderFollowsLinksOnlyAboveTheCheckedLevels) {
  const std::string real = Resolved(root_.makeDir("real/a/b"));
  ASSERT_FALSE(real.empty());
  ASSERT_EQ(::symlink(root_.at("real").c_str(), root_.at("up").c_str()), 0);
  ASSERT_EQ(::symlink("b", root_.at("real/a/down").c_str()), 0);
  root_.writeFile("real/a/file", "");
  struct Row {
    const char* name;
    std::string path;
    std::size_t levels;
    std::string expected;  // empty: none
  };
  const Row rows[] = {
      {"link above the last level", root_.at("up/a/b"), 1, real},
      {"link above two levels", root_.at("up/a/b"), 2, real},
      {"empty components", root_.at("up//a/b/"), 2, real},
      {"link among the checked levels", root_.at("up/a/b"), 3, ""},
      {"last level is a link", root_.at("up/a/down"), 1, ""},
      {"a file", root_.at("up/a/file"), 1, ""},
      {"missing", root_.at("up/a/none"), 1, ""},
      {"dot-dot", root_.at("up/a/b/.."), 1, ""},
      {"dot", root_.at("up/a/."), 1, ""},
      {"more levels than components", "/x", 2, ""},
      {"relative", "real/a/b", 1, ""},
      {"no level", root_.at("up/a/b"), 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<std::string> resolved = ResolvePlainFolder(row.path, row.levels);
    EXPECT_EQ(resolved.value_or(""), row.expected);
  }
}

}  // namespace
