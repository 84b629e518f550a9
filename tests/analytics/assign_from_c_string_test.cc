// A zero-terminated text into a std::string.
#include "analytics/assign_from_c_string.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::qel::analytics {
namespace {

constexpr char kUntouched[] = "untouched";

TEST(AssignFromCStringTest, CopiesTheTextAndTakesNullAsEmpty) {
  std::string out = kUntouched;
  EXPECT_TRUE(AssignFromCString("abc", out));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(AssignFromCString("", out));
  EXPECT_EQ(out, "");
  out = kUntouched;
  EXPECT_TRUE(AssignFromCString(nullptr, out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace velmo::qel::analytics
