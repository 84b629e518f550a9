// The shared guard's two wait policies on a semaphore another handle holds:
// how each enters (its answer and record), and that a release never lifts
// the value above 1. The queue's and the PCF client's guards bind these
// policies; their own tests cover the lines and the schedules.
#include "platform/semaphore_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/named_semaphore.h"
#include "support/temp_root.h"

namespace {

using platform::ForceOnceWait;
using platform::NamedSemaphore;
using platform::RetryingWait;
using platform::SemaphoreEntry;
using platform::SemaphoreGuard;
using namespace std::chrono_literals;

class SemaphoreGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    semaphore = NamedSemaphore::open("/SharedGuard");
    holder = NamedSemaphore::open("/SharedGuard");
    ASSERT_NE(semaphore, nullptr);
    ASSERT_NE(holder, nullptr);
  }
  int value() const { return semaphore->value().value_or(-1); }

  tavi_test::TempRoot root;
  std::unique_ptr<NamedSemaphore> semaphore;
  std::unique_ptr<NamedSemaphore> holder;  // another handle, as another process's
};

TEST_F(SemaphoreGuardTest, WithoutASemaphoreEitherPolicyWaitsForNothing) {
  bool outstanding = true;
  SemaphoreGuard once(nullptr, ForceOnceWait{.bound = 1ms, .forcedEntryOutstanding = outstanding});
  EXPECT_EQ(once.entry(), SemaphoreEntry::kNoSemaphore);
  EXPECT_FALSE(once.held());
  EXPECT_TRUE(outstanding);  // the record is left alone
  SemaphoreGuard retrying(nullptr, RetryingWait{.retries = 1, .step = 1ms});
  EXPECT_EQ(retrying.entry(), SemaphoreEntry::kNoSemaphore);
  EXPECT_FALSE(retrying.held());
}

TEST_F(SemaphoreGuardTest, ForceOnceEntersOnceThenGivesUpUntilANormalEntry) {
  bool outstanding = false;
  const auto policy = [&] {
    return ForceOnceWait{.bound = 20ms, .forcedEntryOutstanding = outstanding};
  };
  ASSERT_TRUE(holder->tryWait());
  {
    SemaphoreGuard forced(semaphore.get(), policy());
    EXPECT_EQ(forced.entry(), SemaphoreEntry::kForced);
    EXPECT_TRUE(forced.held());
    EXPECT_EQ(forced.forcedEntries(), 1);
    EXPECT_TRUE(outstanding);
  }
  EXPECT_EQ(value(), 1);  // the forced entry's release posted at 0
  ASSERT_TRUE(holder->tryWait());
  {
    SemaphoreGuard gaveUp(semaphore.get(), policy());
    EXPECT_EQ(gaveUp.entry(), SemaphoreEntry::kGaveUp);
    EXPECT_FALSE(gaveUp.held());
  }
  EXPECT_EQ(value(), 0);  // a guard that gave up posts nothing
  ASSERT_TRUE(holder->post());
  {
    SemaphoreGuard entered(semaphore.get(), policy());
    EXPECT_EQ(entered.entry(), SemaphoreEntry::kEntered);
    EXPECT_EQ(value(), 0);
    EXPECT_FALSE(outstanding);  // forgiven: a later stall is overridden again
    entered.release();
    EXPECT_FALSE(entered.held());
    EXPECT_EQ(value(), 1);
  }
  EXPECT_EQ(value(), 1);  // released once only
}

TEST_F(SemaphoreGuardTest, RetryingEntersByForceBesideAHolderAndLeavesOne) {
  ASSERT_TRUE(holder->tryWait());
  {
    SemaphoreGuard guard(semaphore.get(), RetryingWait{.retries = 2, .step = 1ms});
    EXPECT_EQ(guard.entry(), SemaphoreEntry::kForced);
    EXPECT_TRUE(guard.held());
    EXPECT_EQ(guard.forcedEntries(), 1);
    EXPECT_EQ(value(), 0);
  }
  EXPECT_EQ(value(), 1);
  holder->postIfZero();  // the holder's own release, also at 0 only
  EXPECT_EQ(value(), 1);
  SemaphoreGuard free(semaphore.get(), RetryingWait{.retries = 0, .step = 1ms});
  EXPECT_EQ(free.entry(), SemaphoreEntry::kEntered);
  EXPECT_EQ(free.forcedEntries(), 0);
}

}  // namespace
