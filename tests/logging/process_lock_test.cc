// The cross-process log lock: a System V semaphore set per log file.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "logging/log_testing.h"
#include "logging/process_shared_lock.h"
#include "platform/never_destroyed.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/logging_fixture.h"

namespace {

using tavi::ProcessSharedLock;
using tavi_test::ChildProcess;

// Not the log files' 11: sets leaked by processes that ended while logging
// (their count stays) may hold keys of reused inodes under that number.
constexpr int kProject = 0x5a;

void RemoveSetOf(const std::string& path) {
  int id = semget(ftok(path.c_str(), kProject), 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

int UserCount(int id) { return semctl(id, 0, GETVAL); }
bool SetExists(int id) { return semctl(id, 0, GETVAL) >= 0; }

class ProcessLockTest : public tavi_test::LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    path_ = root_.writeFile("lock.log", "");
    RemoveSetOf(path_);  // a leftover of an earlier file with the same key
    // Short waits: a lock that is (wrongly) held shows as a failure, not a hang.
    tavi_test::setLockTimingsForTesting(300, 0);
  }
  void TearDown() override {
    // Sets left behind by killed children outlive every process: remove them.
    RemoveSetOf(path_);
    LoggingTest::TearDown();
  }
  std::string path_;
};

TEST_F(ProcessLockTest, AttachCountsUsersAndTheLastDetachRemovesTheSet) {
  ProcessSharedLock first;
  ASSERT_TRUE(first.attach(path_.c_str(), kProject));
  int id = first.setId();
  ASSERT_TRUE(first.attach(path_.c_str(), kProject));
  EXPECT_EQ(first.setId(), id);
  EXPECT_EQ(UserCount(id), 1) << "a second attach of one object counts once";
  {
    ProcessSharedLock second;
    ASSERT_TRUE(second.attach(path_.c_str(), kProject));
    EXPECT_EQ(second.setId(), id);
    EXPECT_EQ(UserCount(id), 2);
  }  // destroyed: detached
  EXPECT_EQ(UserCount(id), 1);
  EXPECT_TRUE(first.lock());
  EXPECT_TRUE(first.unlock());
  EXPECT_TRUE(first.detach());
  EXPECT_FALSE(first.isAttached());
  EXPECT_FALSE(SetExists(id));
  EXPECT_TRUE(first.detach());  // not attached: nothing to do
}

// The user count is taken with undo: a process that ends while attached (a
// never-destroyed channel, or a kill) gives its count back. Without it the
// count only grew, the set was never removed, and at the kernel's limit of
// 32,767 no process could attach and every line was dropped.
TEST_F(ProcessLockTest, ProcessesThatEndAttachedGiveTheirCountBack) {
  const struct {
    const char* name;
    bool kill;
  } rows[] = {{"killed while attached", true}, {"exits without detaching", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessSharedLock lock;
    ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
    const int id = lock.setId();
    ChildProcess child([&](ChildProcess& self) {
      auto* kept = new ProcessSharedLock();  // never destroyed, as a channel's
      if (!kept->attach(path_.c_str(), kProject)) return 1;
      self.report("A");
      self.awaitGo();
      return 0;  // _exit: no detach
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readReport(1), "A");
    EXPECT_EQ(UserCount(id), 2);
    if (row.kill) {
      child.kill();
    } else {
      child.go();
    }
    child.wait();
    EXPECT_EQ(UserCount(id), 1);
    EXPECT_TRUE(lock.detach());
    EXPECT_FALSE(SetExists(id)) << "the last one out removes the set";
  }
}

// Waits until a thread of this process waits for semaphore 1 of `id`, then
// sets it free, as a holder in another process would.
void FreeWhenAWaiterComes(int id) {
  while (semctl(id, 1, GETNCNT) < 1) std::this_thread::yield();
  union {
    int val;
  } one{1};
  semctl(id, 1, SETVAL, one);
}

// Any local user can set the lock to taken and keep it: every line then cost
// a full wait (10 s a logging call, 30 s a dispatch session). After one wait
// that timed out, every lock of this process on the file makes one try and
// gives up until it finds the lock free, with a full wait once a minute.
TEST_F(ProcessLockTest, StuckLockCostsOneWaitAMinuteAndOneTryALine) {
  ProcessSharedLock first;
  ProcessSharedLock second;
  ASSERT_TRUE(first.attach(path_.c_str(), kProject));
  ASSERT_TRUE(second.attach(path_.c_str(), kProject));
  const int id = first.setId();
  union {
    int val;
  } taken{0};
  ASSERT_EQ(semctl(id, 1, SETVAL, taken), 0);

  tavi_test::setLockTimingsForTesting(50, 0);
  EXPECT_FALSE(first.lock()) << "the first wait is bounded";
  // From here on a full wait would last an hour (and show as a hung test).
  tavi_test::setLockTimingsForTesting(3600000, 0);
  EXPECT_FALSE(first.lock());
  EXPECT_FALSE(second.lock()) << "another lock object of the file shares the finding";
  tavi_test::advanceClock(59000);
  EXPECT_FALSE(first.lock());

  // A minute after the last full wait: one more, which the freed lock ends.
  tavi_test::advanceClock(2000);
  std::thread freer(FreeWhenAWaiterComes, id);
  EXPECT_TRUE(second.lock());
  freer.join();
  EXPECT_TRUE(second.unlock());

  // Seen free again: a busy lock is waited for as usual.
  ASSERT_EQ(semctl(id, 1, SETVAL, taken), 0);
  std::thread again(FreeWhenAWaiterComes, id);
  EXPECT_TRUE(first.lock());
  again.join();
  EXPECT_TRUE(first.unlock());
}

TEST_F(ProcessLockTest, NoSetNoLock) {
  ProcessSharedLock lock;
  EXPECT_FALSE(lock.attach(root_.at("missing.log").c_str(), kProject));
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.unlock());
}

// SEM_UNDO: a process killed while it holds the lock gives it back; without
// it every logger of the file would wait for ever.
TEST_F(ProcessLockTest, KilledHolderReleasesTheLockAtOnce) {
  ChildProcess holder([&](ChildProcess& self) {
    ProcessSharedLock lock;
    if (!lock.attach(path_.c_str(), kProject) || !lock.lock()) return 1;
    self.report("L");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.readReport(1), "L");

  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  // Held by a live process: the wait is bounded and the lock not taken (nor
  // is a live set mistaken for a never-initialised one).
  EXPECT_FALSE(lock.lock());
  holder.kill();
  holder.wait();
  EXPECT_TRUE(lock.lock());
  EXPECT_TRUE(lock.unlock());
}

// The let-go flag tells the next holder whether the last one gave the lock
// back itself; after a kill it may have left a cut line in the file.
TEST_F(ProcessLockTest, NextHolderLearnsWhetherTheLastOneLetGo) {
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.previousHolderLetGo()) << "a new set";
  EXPECT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.previousHolderLetGo());
  EXPECT_TRUE(lock.unlock());

  ChildProcess holder([&](ChildProcess& self) {
    ProcessSharedLock mine;
    if (!mine.attach(path_.c_str(), kProject) || !mine.lock()) return 1;
    self.report("L");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.readReport(1), "L");
  holder.kill();
  holder.wait();
  ASSERT_TRUE(lock.lock());
  EXPECT_FALSE(lock.previousHolderLetGo()) << "the holder was killed";
  EXPECT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.previousHolderLetGo()) << "and the flag is whole again after one release";
  EXPECT_TRUE(lock.unlock());
}

// The budget is shared by every process of the file: a release that it
// does not cover keeps the lock for a size check.
TEST_F(ProcessLockTest, ReleasesChargeTheSharedBudget) {
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  ASSERT_TRUE(lock.lock());
  EXPECT_EQ(lock.unlockCharging(1), ProcessSharedLock::Release::kBudgetSpent)
      << "a new set's budget is 0: the first line checks the size";
  lock.setBudget(4096);  // 8 units
  EXPECT_EQ(lock.unlockCharging(1000), ProcessSharedLock::Release::kReleased);  // 2 units
  ChildProcess other([&](ChildProcess& self) {
    ProcessSharedLock mine;
    if (!mine.attach(path_.c_str(), kProject) || !mine.lock()) return 1;
    const bool released = mine.unlockCharging(2048) == ProcessSharedLock::Release::kReleased;
    self.report(released ? "R" : "S");
    return 0;
  });
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.readReport(1), "R");  // 4 units of the 6 left
  EXPECT_TRUE(other.succeeded());
  ASSERT_TRUE(lock.lock());
  EXPECT_EQ(lock.unlockCharging(1025), ProcessSharedLock::Release::kBudgetSpent)
      << "3 units, and only 2 are left, whoever spent the rest";
  EXPECT_EQ(lock.unlockCharging(1024), ProcessSharedLock::Release::kReleased)
      << "still held after the refusal; 2 units fit";
}

// A set of two semaphores, made by an earlier build: with nobody attached
// it makes way for a full set; while a user is attached it is shared as it
// is, every take counting as after a kill and the budget this process's own.
TEST_F(ProcessLockTest, EarlierBuildsSetIsReplacedOnlyWhenUnused) {
  const key_t key = ftok(path_.c_str(), kProject);
  ASSERT_NE(key, -1);
  union {
    int val;
  } one{1};
  {
    const int old = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(old, 0);
    ASSERT_EQ(semctl(old, 1, SETVAL, one), 0);
    ProcessSharedLock lock;
    ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
    EXPECT_NE(lock.setId(), old);
    EXPECT_FALSE(SetExists(old));
    ASSERT_TRUE(lock.lock());
    EXPECT_TRUE(lock.previousHolderLetGo());
    EXPECT_TRUE(lock.unlock());
  }
  RemoveSetOf(path_);
  const int old = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(old, 0);
  ASSERT_EQ(semctl(old, 1, SETVAL, one), 0);
  struct sembuf attached = {0, 1, 0};  // an earlier build's process, attached
  ASSERT_EQ(semop(old, &attached, 1), 0);
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  EXPECT_EQ(lock.setId(), old);
  ASSERT_TRUE(lock.lock());
  EXPECT_FALSE(lock.previousHolderLetGo()) << "the old set cannot tell";
  EXPECT_EQ(lock.unlockCharging(10), ProcessSharedLock::Release::kBudgetSpent);
  lock.setBudget(100);
  EXPECT_EQ(lock.unlockCharging(10), ProcessSharedLock::Release::kReleased);
  ProcessSharedLock other;
  ASSERT_TRUE(other.attach(path_.c_str(), kProject));
  EXPECT_TRUE(other.lock());
  EXPECT_FALSE(lock.lock()) << "the old set still excludes";
  EXPECT_TRUE(other.unlock());
}

// Channels are never destroyed, so processes that ended normally left their
// sets behind at a count of 0 and the sets piled up. A normal end detaches
// every lock the process attached; the last process out removes the set. A
// forked child's end never detaches what its parent attached.
TEST_F(ProcessLockTest, NormalEndDetachesAndTheLastOneOutRemovesTheSet) {
  const key_t key = ftok(path_.c_str(), kProject);
  ASSERT_NE(key, -1);
  // Never destroyed, as a channel's (in static storage: no leak either).
  const auto attachAndEnd = [this](ChildProcess&) -> int {
    static NeverDestroyed<ProcessSharedLock> kept;
    if (!kept->attach(path_.c_str(), kProject)) return 1;
    std::exit(0);
  };
  ChildProcess alone(attachAndEnd);
  ASSERT_TRUE(alone.started());
  EXPECT_TRUE(alone.succeeded());
  EXPECT_LT(semget(key, 0, 0), 0) << "the set was left behind";

  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  const int id = lock.setId();
  ChildProcess forked([](ChildProcess&) -> int { std::exit(0); });
  ASSERT_TRUE(forked.started());
  EXPECT_TRUE(forked.succeeded());
  EXPECT_EQ(UserCount(id), 1) << "a forked child gave back its parent's count";
  ChildProcess second(attachAndEnd);
  ASSERT_TRUE(second.started());
  EXPECT_TRUE(second.succeeded());
  EXPECT_EQ(UserCount(id), 1);
  EXPECT_TRUE(lock.detach());
  EXPECT_FALSE(SetExists(id));
}

// A creator that died between creating the set and setting it free would
// leave the mutex at 0 for good.
TEST_F(ProcessLockTest, NeverInitialisedSetIsRepaired) {
  key_t key = ftok(path_.c_str(), kProject);
  ASSERT_NE(key, -1);
  int stale = semget(key, 4, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(semctl(stale, 1, GETVAL), 0);
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  EXPECT_EQ(lock.setId(), stale);
  EXPECT_TRUE(lock.lock());
  ProcessSharedLock other;
  ASSERT_TRUE(other.attach(path_.c_str(), kProject));
  EXPECT_FALSE(other.lock()) << "the repaired set still excludes";
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(other.lock());
  EXPECT_TRUE(other.unlock());
}

// The last detach of another process can remove the set while this one is
// attached to it; the next lock joins the set that now stands for the file.
TEST_F(ProcessLockTest, RemovedSetIsFoundAgain) {
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  int old = lock.setId();
  ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
  ASSERT_TRUE(lock.lock());
  EXPECT_NE(lock.setId(), old);
  ProcessSharedLock other;
  ASSERT_TRUE(other.attach(path_.c_str(), kProject));
  EXPECT_EQ(other.setId(), lock.setId());
  EXPECT_FALSE(other.lock());
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(other.lock());
  EXPECT_TRUE(other.unlock());
}

TEST_F(ProcessLockTest, ExcludesTheThreadsOfOneProcess) {
  tavi_test::setLockTimingsForTesting(60000, 0);
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  long counter = 0;  // plain: only the lock keeps the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!lock.lock()) continue;
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

TEST_F(ProcessLockTest, OnlyTheHolderReleases) {
  ProcessSharedLock lock;
  ASSERT_TRUE(lock.attach(path_.c_str(), kProject));
  EXPECT_FALSE(lock.unlock()) << "an unlock without a lock would let two writers in";
  ASSERT_TRUE(lock.lock());
  bool released = true;
  std::thread stranger([&] { released = lock.unlock(); });
  stranger.join();
  EXPECT_FALSE(released);
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(semctl(lock.setId(), 1, GETVAL), 1);
}

}  // namespace
