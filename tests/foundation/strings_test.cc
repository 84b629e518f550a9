/*
 * Pins down the bounded string helpers byte by byte: copying, appending, formatting and
 * duplicating. Tests with tables place some text at the start of a 16-byte arena, run one call
 * with a size limit, and compare the whole arena with the expected leading bytes followed by
 * untouched filler. The helpers differ in what the limit means and in whether a terminator is
 * guaranteed, and those differences are what the rows spell out.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each row runs one call on a buffer prefilled with 'x' and compares every
// byte of it, so a missing terminator or a write past the limit shows.
constexpr std::size_t kArena = 16;

// Overwrites the front of the filler, so Arena("ab\0" as 3 bytes) is a, b, NUL and 13 times 'x'.
// The text must not exceed kArena bytes, or the result would grow longer than the arena.
std::string Arena(const std::string& initial) {
  std::string arena(kArena, 'x');
  arena.replace(0, initial.size(), initial);
  return arena;
}

struct CopyRow {
  const char* name;
  // Texts with a NUL are built from a literal and an explicit length, since the constructor taking
  // only a pointer would stop at the first NUL and lose the terminator under test.
  std::string initial;  // bytes placed at the start of the buffer
  std::size_t size;
  const char* source;
  std::size_t count;     // StrNCopy / StrNCat only
  std::string expected;  // leading bytes of the buffer afterwards; 'x' beyond
};

// The size counts the terminator: size 3 leaves two characters of "hello", giving "he" and a NUL.
// Size 0 has no room even for the NUL, so nothing is written.
TEST(StrLCopyTest, CopiesBoundedAndTerminated) {
  const CopyRow rows[] = {
      {"fits", "", 10, "hello", 0, std::string("hello\0", 6)},
      {"cut at size - 1", "", 3, "hello", 0, std::string("he\0", 3)},
      {"size 1 gives empty text", "", 1, "hello", 0, std::string("\0", 1)},
      {"size 0 writes nothing", "", 0, "hello", 0, ""},
      {"exact fit", "", 6, "hello", 0, std::string("hello\0", 6)},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = Arena(row.initial);
    EXPECT_EQ(StrLCopy(buffer.data(), row.size, row.source), buffer.data());
    EXPECT_EQ(buffer, Arena(row.expected));
  }
}

// The size is that of the whole buffer, not of the free room: "ab" in size 4 leaves space for one
// character and the NUL, so "cdef" adds only 'c'. If no terminator lies within the size, the
// buffer is left as it is, still unterminated.
TEST(StrLCatTest, AppendsBoundedAndTerminated) {
  const CopyRow rows[] = {
      {"fits", std::string("ab\0", 3), 10, "cd", 0, std::string("abcd\0", 5)},
      {"cut at size - 1", std::string("ab\0", 3), 4, "cdef", 0, std::string("abc\0", 4)},
      {"already full", std::string("abc\0", 4), 4, "d", 0, std::string("abc\0", 4)},
      {"no terminator within size", "abcd", 4, "e", 0, "abcd"},
      {"empty source", std::string("ab\0", 3), 10, "", 0, std::string("ab\0", 3)},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = Arena(row.initial);
    EXPECT_EQ(StrLCat(buffer.data(), row.size, row.source), buffer.data());
    EXPECT_EQ(buffer, Arena(row.expected));
  }
}

// The smaller of size and count is the number of bytes written, and no terminator is added beyond
// it. Size 4 with count 10 gives "abcd" followed directly by filler, so callers needing a
// terminated text must leave room for it.
TEST(StrNCopyTest, FollowsStrncpy) {
  const CopyRow rows[] = {
      {"count = length copies no terminator", "", 10, "abc", 3, "abc"},
      {"count = length + 1 terminates", "", 10, "abc", 4, std::string("abc\0", 4)},
      {"zero-fills up to count", "", 10, "abc", 6, std::string("abc\0\0\0", 6)},
      {"size limits the count", "", 4, "abcdef", 10, "abcd"},
      {"count limits the size", "", 10, "abcdef", 2, "ab"},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = Arena(row.initial);
    EXPECT_EQ(StrNCopy(buffer.data(), row.size, row.source, row.count), buffer.data());
    EXPECT_EQ(buffer, Arena(row.expected));
  }
}

// Unlike StrNCopy, the terminator comes on top of count: count 2 appends "cd" and then a NUL. Size
// 5 with "ab" present leaves 5 - 2 - 1 = 2 characters, so count 4 is cut to "cd".
TEST(StrNCatTest, AppendsAtMostTheRoomAndTerminates) {
  const CopyRow rows[] = {
      {"count limits", std::string("ab\0", 3), 10, "cdef", 2, std::string("abcd\0", 5)},
      {"source shorter than count", std::string("ab\0", 3), 10, "c", 5, std::string("abc\0", 4)},
      {"room limits", std::string("ab\0", 3), 5, "cdef", 4, std::string("abcd\0", 5)},
      {"full text stays", std::string("abcd\0", 5), 5, "e", 1, std::string("abcd\0", 5)},
      {"count 0", std::string("ab\0", 3), 10, "cd", 0, std::string("ab\0", 3)},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = Arena(row.initial);
    EXPECT_EQ(StrNCat(buffer.data(), row.size, row.source, row.count), buffer.data());
    EXPECT_EQ(buffer, Arena(row.expected));
  }
}

// The count allows all six characters of "/Velmo", but the room decides: 1020 + 3 characters + 1
// terminator fill the path buffer. The 8 extra filler bytes behind it reveal an overrun.
TEST(StrNCatTest, AppendsThreeCharactersToA1020CharacterPath) {
  std::string buffer(kPathBufferSize + 8, 'x');
  std::memset(buffer.data(), 'a', 1020);
  buffer[1020] = '\0';
  StrNCat(buffer.data(), kPathBufferSize, "/Velmo", 6);
  EXPECT_EQ(std::strlen(buffer.c_str()), 1023u);
  EXPECT_EQ(buffer.substr(1020, 3), "/Ve");
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer.substr(kPathBufferSize), std::string(8, 'x')) << "wrote past the buffer";
}

// The result is the length of the uncut text, 7 for "id 42 z", whatever the size. A result equal
// to or above the size therefore tells the caller that text was lost.
TEST(StrPrintfTest, ReturnsTheFullLengthAndCutsTheText) {
  struct Row {
    const char* name;
    std::size_t size;
    int expectedResult;
    std::string expected;
  };
  const Row rows[] = {
      {"fits", 16, 7, std::string("id 42 z\0", 8)},
      {"cut at size - 1", 4, 7, std::string("id \0", 4)},
      {"size 1 gives empty text", 1, 7, std::string("\0", 1)},
      {"size 0 writes nothing", 0, 7, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = Arena("");
    EXPECT_EQ(StrPrintf(buffer.data(), row.size, "id %d %s", 42, "z"), row.expectedResult);
    EXPECT_EQ(buffer, Arena(row.expected));
  }
}

TEST(StrDuplicateTest, CopiesIntoNewStorage) {
  const char original[] = "text";
  char* copy = StrDuplicate(original);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  EXPECT_STREQ(copy, "text");
  EXPECT_EQ(StrLength(copy), 4u);
  // The copy belongs to the caller and is released with free, not delete.
  std::free(copy);
}

}  // namespace
