// The settable clock: time rules are tested with it, never by real sleeps.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing.h"

namespace platform {
namespace {

// Folds both fields into one number, so times can be compared across a carry: {1000, 999500}
// becomes 1000999500.
std::int64_t Micros(const TimeOfDay& t) { return t.seconds * 1000000 + t.microseconds; }

TEST(ClockTest, RealClockByDefault) {
  tavi_test::reset();
  struct timeval before {};
  ::gettimeofday(&before, nullptr);
  TimeOfDay now = currentTime();
  struct timeval after {};
  ::gettimeofday(&after, nullptr);
  // The reading must lie between two direct readings of the system clock, so no tolerance has to
  // be chosen.
  EXPECT_GE(Micros(now), before.tv_sec * 1000000LL + before.tv_usec);
  EXPECT_LE(Micros(now), after.tv_sec * 1000000LL + after.tv_usec);
  EXPECT_GE(now.microseconds, 0);
  EXPECT_LT(now.microseconds, 1000000);
}

TEST(ClockTest, FixedClockAdvancesAndCarries) {
  tavi_test::setClock(TimeOfDay{1000, 999500});
  EXPECT_EQ(Micros(currentTime()), 1000999500);
  // The step is in milliseconds: 999500 + 1000 microseconds is 1000500, which carries to second
  // 1001 with 500 left over.
  tavi_test::advanceClock(1);
  TimeOfDay t = currentTime();
  EXPECT_EQ(t.seconds, 1001);
  EXPECT_EQ(t.microseconds, 500);
  tavi_test::advanceClock(3600 * 1000);
  EXPECT_EQ(currentTime().seconds, 4601);
  // A negative step moves the clock back, and the 500 microseconds stay as they are.
  tavi_test::advanceClock(-2000);
  EXPECT_EQ(currentTime().seconds, 4599);
  EXPECT_EQ(currentTime().microseconds, 500);
  tavi_test::clearClock();
  // The fixed clock stood at 4599, so a value this large shows that the real clock answers again.
  EXPECT_GT(currentTime().seconds, 1600000000);
}

TEST(ClockTest, AdvanceWithoutAFixedClockDoesNothing) {
  tavi_test::reset();
  // The step is 1000 seconds, far more than the 10 allowed below, so a step wrongly applied to the
  // real clock would show.
  tavi_test::advanceClock(1000000);
  EXPECT_LT(currentTime().seconds, std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                           .count() +
                                       10);
}

// A 30 s wait under the fixed clock returns at once and moves the clock.
TEST(ClockTest, SleepAdvancesTheFixedClock) {
  tavi_test::setClock(TimeOfDay{500, 0});
  // steady_clock does not follow the settable clock, so it measures how long the call really took.
  auto start = std::chrono::steady_clock::now();
  sleepForMilliseconds(30000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(currentTime().seconds, 530);
  // A negative wait counts as none: the clock stays at 530 s instead of going back.
  sleepForMilliseconds(-5);
  EXPECT_EQ(Micros(currentTime()), 530000000);
  // The clock setting is shared by the whole process, so it is put back for the tests that follow.
  tavi_test::reset();
}

TEST(ClockTest, RealSleep) {
  tavi_test::reset();
  auto start = std::chrono::steady_clock::now();
  sleepForMilliseconds(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  start = std::chrono::steady_clock::now();
  sleepForMilliseconds(-100);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Many threads read and move the clock at once (a data race here would show
// under ThreadSanitizer).
TEST(ClockTest, ThreadSafe) {
  tavi_test::setClock(TimeOfDay{0, 0});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 500; ++k) {
        if (i % 2 == 0) {
          sleepForMilliseconds(1);
        } else {
          TimeOfDay t = currentTime();
          EXPECT_LT(t.microseconds, 1000000);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The even values of i give 4 threads with 500 waits of 1 ms each, so the clock ends at exactly
  // 2000000 microseconds. A lost update would leave it short.
  EXPECT_EQ(Micros(currentTime()), 4 * 500 * 1000);
  tavi_test::reset();
}

}  // namespace
}  // namespace platform
