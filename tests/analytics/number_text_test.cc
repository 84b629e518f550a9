#include "analytics/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace velmo::qel::analytics;

TEST(NumberText, DecimalTexts) {
  EXPECT_EQ(Int64ToString(0), "0");
  EXPECT_EQ(Int64ToString(-42), "-42");
  EXPECT_EQ(Int64ToString(1797690324), "1797690324");
  // The minimum has no positive counterpart in 64 bits, so code that negates first and then takes
  // digits would overflow here.
  EXPECT_EQ(Int64ToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int64ToString(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(IntToString(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToString(25), "25");
}

}  // namespace
