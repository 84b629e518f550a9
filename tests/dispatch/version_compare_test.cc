/*
 * Checks that version texts are compared component by component as numbers, and that the
 * comparison changes sign when its arguments are swapped. A separate test walks one text with the
 * component reader, whose position argument carries the state from call to call.
 */
#include "dispatch/version_compare.h"

#include <gtest/gtest.h>

namespace {

struct VersionRow {
  const char* a;
  const char* b;
  int expected;
};

TEST(CompareVersions, ComparesComponentsAsNumbersIgnoringTrailingZeros) {
  const VersionRow rows[] = {
      {"", "", 0},       {"", "1", -1},        {"1", "", 1},          {"1", "1.0", 0},
      {"1.0.0", "1", 0}, {"1.0", "1.0.1", -1}, {"1.2", "1.10", -1},   {"1.10", "1.2", 1},
      {"01.0", "1", 0},  {"1.01", "1.1", 0},   {"1.x", "1.0", 0},     {"abc", "0", 0},
      {"2", "10", -1},   {"0.9", "1.0", -1},   {"1.0.0.0.1", "1", 1},
  };
  for (const VersionRow& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(CompareVersions(row.a, row.b), row.expected);
    EXPECT_EQ(CompareVersions(row.b, row.a), -row.expected);
  }
}

// The table's version must not be newer than "1.0".
TEST(CompareVersions, TableVersionRule) {
  const char* accepted[] = {"1", "1.0", "1.0.0", "0.9", "0", "01.0", "1.x", "abc"};
  // "1.01" is refused because its second component reads as 1, like "1.1"; "1.x" is accepted
  // because x reads as 0.
  const char* refused[] = {"1.0.1", "1.1", "1.01", "1.10", "2"};
  for (const char* version : accepted) {
    SCOPED_TRACE(version);
    EXPECT_GE(CompareVersions("1.0", version), 0);
  }
  for (const char* version : refused) {
    SCOPED_TRACE(version);
    EXPECT_LT(CompareVersions("1.0", version), 0);
  }
}

TEST(NextVersionComponent, WalksComponentsAndEndsWithMinusOne) {
  std::size_t position = 0;
  // The trailing dot adds no fourth component, so the fourth call already gives -1 and the fifth
  // repeats it.
  const char* version = "12.x.7.";
  EXPECT_EQ(NextVersionComponent(version, position), 12);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(NextVersionComponent(version, position), 0);  // no digits
  EXPECT_EQ(NextVersionComponent(version, position), 7);
  EXPECT_EQ(NextVersionComponent(version, position), -1);
  EXPECT_EQ(NextVersionComponent(version, position), -1);
}

}  // namespace
