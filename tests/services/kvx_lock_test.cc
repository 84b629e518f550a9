// KVXLock: the locked flag, mutual exclusion, and destruction while locked.
#include "tavi/kvx_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

TEST(KVXLockTest, LockedFlagFollowsLockAndUnlock) {
  KVXLock lock;
  EXPECT_FALSE(lock.IsLocked());
  lock.Lock();
  EXPECT_TRUE(lock.IsLocked());
  // The flag says whether anybody holds the lock, not whether the caller does.
  bool seenFromOtherThread = false;
  std::thread([&] { seenFromOtherThread = lock.IsLocked(); }).join();
  EXPECT_TRUE(seenFromOtherThread);
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
}

TEST(KVXLockTest, ExcludesOtherThreads) {
  KVXLock lock;
  std::atomic<bool> acquired{false};
  lock.Lock();
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  // The other thread cannot pass Lock until we unlock; it sets the flag only
  // after we did, which the join makes visible.
  EXPECT_FALSE(acquired.load());
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_FALSE(lock.IsLocked());
}

// The last release of a service destroys its lock while holding it: the
// destructor must unlock a held mutex before destroying it, and must not
// unlock one that nobody holds. ThreadSanitizer reports either fault
// ("destroy of a locked mutex", "unlock of an unlocked mutex"); a lock made
// afterwards, often in the memory just freed, must work normally.
TEST(KVXLockTest, DestructionUnlocksOnlyAHeldLock) {
  for (bool lockedAtDestruction : {true, false}) {
    SCOPED_TRACE(lockedAtDestruction ? "locked" : "unlocked");
    auto lock = std::make_unique<KVXLock>();
    lock->Lock();
    if (!lockedAtDestruction) lock->Unlock();
    ASSERT_EQ(lock->IsLocked(), lockedAtDestruction);
    lock.reset();

    KVXLock next;
    next.Lock();
    EXPECT_TRUE(next.IsLocked());
    next.Unlock();
  }
}

}  // namespace
