// The guard over "/PcfClientSemaphore": plain entry, the forced entry past a
// holder that is gone, and the value it leaves behind. Each test's root gives
// the semaphore a name of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/pcf_semaphore.h"
#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "platform/named_semaphore.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

using tavi::config::kPcfSemaphoreName;
using tavi::config::PcfSemaphoreHandle;
using tavi::config::PcfSessionCount;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::WritePcfFile;

class RetryingLockTest : public ::testing::Test {
 protected:
  void TearDown() override { tavi_test::resetRetryingLockSchedule(); }
  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

TEST_F(RetryingLockTest, WithoutAHandleTheGuardDoesNothing) {
  RetryingSemaphoreLock lock(nullptr, "PCFClientCommitSession");
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.operation(), "PCFClientCommitSession");
  lock.release();
}

TEST_F(RetryingLockTest, TakesAndGivesBack) {
  std::shared_ptr<platform::NamedSemaphore> semaphore =
      platform::NamedSemaphore::open(kPcfSemaphoreName);
  ASSERT_TRUE(semaphore);
  {
    RetryingSemaphoreLock lock(semaphore, "op");
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.forcedEntries(), 0);
    EXPECT_EQ(semaphore->value(), 0);
  }
  EXPECT_EQ(semaphore->value(), 1);
}

// A holder that never gives the semaphore back: after the retries the guard
// posts once and enters. With two holders inside, the releases still leave
// the value at 1, not 2 (which would let two processes in at once later).
TEST_F(RetryingLockTest, ForcedEntryNeverLeavesTheValueAboveOne) {
  tavi_test::setRetryingLockSchedule(3, 1);
  std::shared_ptr<platform::NamedSemaphore> semaphore =
      platform::NamedSemaphore::open(kPcfSemaphoreName);
  ASSERT_TRUE(semaphore);
  RetryingSemaphoreLock holder(semaphore, "holder");
  ASSERT_TRUE(holder.held());
  {
    RetryingSemaphoreLock lock(semaphore, "op");
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.forcedEntries(), 1);
  }
  EXPECT_EQ(semaphore->value(), 1);
  holder.release();
  EXPECT_EQ(semaphore->value(), 1);
}

// A process killed while inside: the next operation of another process
// completes after the forced entry and leaves the semaphore free.
TEST_F(RetryingLockTest, HolderKilledWithSigkill) {
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("k", "v")));
  tavi_test::setRetryingLockSchedule(5, 2);
  tavi_test::ChildProcess holder([](tavi_test::ChildProcess& self) {
    PCFClientSession* session = nullptr;
    PCFClientOpenSession(&session);
    RetryingSemaphoreLock lock(PcfSemaphoreHandle(), "child");
    self.report(lock.held() ? "1" : "0");
    for (;;) ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.readReport(1), "1");
  holder.kill();
  holder.wait();

  PCFClientSession* session = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  std::shared_ptr<platform::NamedSemaphore> semaphore = PcfSemaphoreHandle();
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(semaphore->value(), 0);  // the dead holder's
  char buffer[8] = {};
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "k", kGuidA.c_str()),
            0);
  EXPECT_STREQ(buffer, "v");
  EXPECT_EQ(semaphore->value(), 1);
  EXPECT_EQ(PCFClientCloseSession(session, 0), 0);
  EXPECT_EQ(semaphore->value(), 1);
}

// The name carries the root's suffix, so tests and the real name never meet;
// the last session lets go of the handle but never unlinks the name.
TEST_F(RetryingLockTest, SessionsOpenTheSemaphoreAndNeverUnlinkIt) {
  EXPECT_FALSE(PcfSemaphoreHandle());
  PCFClientSession* first = nullptr;
  PCFClientSession* second = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&first), 0);
  ASSERT_EQ(PCFClientOpenSession(&second), 0);
  EXPECT_EQ(PcfSessionCount(), 2u);
  std::shared_ptr<platform::NamedSemaphore> semaphore = PcfSemaphoreHandle();
  ASSERT_TRUE(semaphore);
  EXPECT_NE(semaphore->systemName(), kPcfSemaphoreName);
  EXPECT_EQ(semaphore->systemName().rfind(kPcfSemaphoreName, 0), 0u);
  ASSERT_EQ(PCFClientCloseSession(first, 0), 0);
  EXPECT_EQ(PcfSemaphoreHandle(), semaphore);
  ASSERT_EQ(PCFClientCloseSession(second, 0), 0);
  EXPECT_FALSE(PcfSemaphoreHandle());
  EXPECT_EQ(PcfSessionCount(), 0u);
  // Still there for the processes that hold it open.
  EXPECT_EQ(::access(("/dev/shm/sem." + semaphore->systemName().substr(1)).c_str(), F_OK), 0);
  struct stat status {};
  ASSERT_EQ(::stat(("/dev/shm/sem." + semaphore->systemName().substr(1)).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ::sem_unlink(semaphore->systemName().c_str());  // the test's own name: leave no trace
}

}  // namespace
