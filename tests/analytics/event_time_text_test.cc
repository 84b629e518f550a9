// The time text of events and queue rows.
#include "analytics/event_time_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "platform/testing.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

// Put into an output string before a call, so that a test can tell whether the call replaced the
// text or left it alone.
constexpr char kUntouched[] = "untouched";

// Takes the numbers as a calendar shows them, while std::tm counts years from 1900 and months from
// 0: 2014 and 6 become tm_year 114 and tm_mon 5. Nothing is normalized, so a second of 60 stays
// 60.
std::tm BrokenDown(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

class EventTimeTextTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(EventTimeTextTest, FormatISO8601Timestamp) {
  struct Row {
    std::tm time;
    const char* text;
  };
  const Row rows[] = {
      {BrokenDown(2014, 6, 4, 12, 3, 9), "2014-06-04T12:03:09.000Z"},
      {BrokenDown(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
      {BrokenDown(2038, 1, 19, 3, 14, 8), "2038-01-19T03:14:08.000Z"},
      // The year is padded with blanks, not zeros, below 1000.
      {BrokenDown(999, 12, 31, 23, 59, 59), " 999-12-31T23:59:59.000Z"},
      {BrokenDown(5, 1, 2, 3, 4, 5), "   5-01-02T03:04:05.000Z"},
      {BrokenDown(12345, 1, 1, 0, 0, 60), "12345-01-01T00:00:60.000Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Old content in the output shows that the formatter replaces the text instead of appending to
    // it.
    std::string text = kUntouched;
    FormatISO8601Timestamp(row.time, text);
    EXPECT_EQ(text, row.text);
  }
  // Field values far out of range are written whole, never cut or wrapped.
  std::tm extreme{};
  // Both sums pass the range of a 32-bit int: 2147483647 + 1900 = 2147485547 for the year and
  // 2147483647 + 1 = 2147483648 for the month. The formatter has to add in a wider type to give
  // this text.
  extreme.tm_year = INT_MAX;
  extreme.tm_mon = INT_MAX;
  std::string text;
  FormatISO8601Timestamp(extreme, text);
  EXPECT_EQ(text, "2147485547-2147483648-00T00:00:00.000Z");
}

TEST_F(EventTimeTextTest, CurrentUTCTimestampFollowsTheClockToTheSecond) {
  struct Row {
    std::int64_t seconds;
    std::int64_t microseconds;
    const char* text;
  };
  const Row rows[] = {
      {1401883389, 0, "2014-06-04T12:03:09.000Z"},
      {1401883389, 999999, "2014-06-04T12:03:09.000Z"},  // always .000
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {-30610224001, 0, " 999-12-31T23:59:59.000Z"},
      {-62135596800, 0, "   1-01-01T00:00:00.000Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    tavi_test::setClock(platform::TimeOfDay{row.seconds, row.microseconds});
    std::string text;
    EXPECT_TRUE(GetCurrentUTCTimestamp(text));
    EXPECT_EQ(text, row.text);
  }
}

// With gmtime's one shared result, a host thread that breaks down another
// time at the same moment would put its date into our text.
TEST_F(EventTimeTextTest, CurrentUTCTimestampIsNotChangedByAHostUsingGmtime) {
  tavi_test::setClock(platform::TimeOfDay{1401883389, 0});
  std::atomic<bool> stop{false};
  std::thread host([&] {
    // The host thread flips between 0 and 630720000 seconds, which are days in 1970 and 1989, so a
    // date leaking from it would differ from the expected 2014 one.
    std::time_t other = 0;
    while (!stop.load()) {
      std::tm* broken = std::gmtime(&other);
      if (broken != nullptr) other = other == 0 ? 86400 * 365 * 20 : 0;
    }
  });
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    GetCurrentUTCTimestamp(text);
    if (text != "2014-06-04T12:03:09.000Z") ++wrong;
  }
  // Has to come before the join, since the host loop ends only when it sees the flag.
  stop = true;
  host.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(EventTimeTextTest, TimeBeyondTheCalendarLeavesTheTextUntouched) {
  // About 4.6e18 seconds is more than a hundred billion years, too many for the int that holds
  // tm_year, so no broken-down time exists.
  tavi_test::setClock(platform::TimeOfDay{INT64_MAX / 2, 0});
  std::string out = kUntouched;
  EXPECT_FALSE(GetCurrentUTCTimestamp(out));
  EXPECT_EQ(out, kUntouched);
}

}  // namespace
}  // namespace velmo::qel::analytics
