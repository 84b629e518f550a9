#include "foundation/leading_integer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The edge inputs of each text the library reads a number from: the queue's
// columns (an index, a time text), the PCD schema version, the install date.
TEST(LeadingInteger, ReadsLikeStrtollWithoutOverflow) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  } rows[] = {
      // A queue row's time text gives its year.
      {" 2026-12-19T14:35:24.000Z", 2026},
      {"1", 1},
      {"\t\n\v\f\r 42abc", 42},
      {"-17", -17},
      {"+8", 8},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      // No digits where they must start: nothing is read.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" - 5", std::nullopt},
      {"+-5", std::nullopt},
      {"0x10", 0},  // decimal only
      {"12 34", 12},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // An index past the 32-bit range stays itself.
      {"4294967297", 4294967297},
      // Out of range: saturated, never wrapped into a small or negative value.
      {"9223372036854775808", kMax},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999x", kMax},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("text \"") + row.text + "\"");
    EXPECT_EQ(ReadLeadingInteger(row.text), row.value);
  }
  EXPECT_EQ(ReadLeadingInteger(nullptr), std::nullopt);
}

// An overflow leaves the caller's errno as it was.
TEST(LeadingInteger, KeepsErrno) {
  errno = EINTR;
  EXPECT_EQ(ReadLeadingInteger("99999999999999999999999"), kMax);
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
