// The 2-second rule per event kind, with the time given by the test.
#include "analytics/send_throttle.h"

#include <gtest/gtest.h>

#include <vector>

#include "tavi/analytics.h"

namespace velmo::qel::analytics {
namespace {

constexpr std::time_t kT = 1'800'000'000;

struct Send {
  std::uint32_t kind;
  std::time_t at;
  bool throttled;
};

TEST(SendThrottleTest, Sequences) {
  const struct {
    const char* name;
    std::vector<Send> sends;
  } rows[] = {
      {"t, t+1, t+2: the refused send does not move the recorded time",
       {{1, kT, false}, {1, kT + 1, true}, {1, kT + 2, false}}},
      {"two sends in the same second", {{1, kT, false}, {1, kT, true}}},
      {"a gap of exactly 2 passes", {{1, kT, false}, {1, kT + 2, false}, {1, kT + 3, true}}},
      {"kinds are independent",
       {{1, kT, false}, {2, kT, false}, {2, kT + 1, true}, {1, kT + 1, true}, {3, kT + 1, false}}},
      {"the unthrottled kind passes every time",
       {{kUnthrottledEventKind, kT, false},
        {kUnthrottledEventKind, kT, false},
        {kUnthrottledEventKind, kT + 1, false}}},
      // Without the mend, a clock set back an hour would hold the kind back
      // for that hour and 2 seconds: every report in between would be lost.
      {"clock set back: the send passes and records the earlier time",
       {{1, kT, false}, {1, kT - 3600, false}, {1, kT - 3599, true}, {1, kT - 3598, false}}},
      {"clock set back by one second", {{1, kT, false}, {1, kT - 1, false}, {1, kT, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SendThrottle throttle;
    for (std::size_t i = 0; i < row.sends.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(throttle.IsThrottled(row.sends[i].kind, row.sends[i].at), row.sends[i].throttled);
    }
  }
}

TEST(SendThrottleTest, UnthrottledKindNeverEntersTheMap) {
  SendThrottle throttle;
  EXPECT_FALSE(throttle.IsThrottled(kUnthrottledEventKind, kT));
  EXPECT_TRUE(throttle.lastSend().empty());
  EXPECT_FALSE(throttle.IsThrottled(7, kT));
  throttle.Clear();
  EXPECT_FALSE(throttle.IsThrottled(7, kT));
}

}  // namespace
}  // namespace velmo::qel::analytics
