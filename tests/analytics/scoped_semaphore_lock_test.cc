#include "analytics/scoped_semaphore_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "analytics/support/queue_fixture.h"

namespace {

using velmo::qel::analytics::QueueProcessState;
using velmo::qel::analytics::QueueSemaphoreKind;
using velmo::qel::analytics::ScopedSemaphoreLock;

constexpr char kForced[] =
    "test: /GuardPolicy not released within 200 ms; taking its holder to be dead and entering";
constexpr char kGaveUp[] = "test: /GuardPolicy still not released after a forced entry; giving up";

class GuardTest : public queue_test::QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    semaphore = platform::NamedSemaphore::open("/GuardPolicy");
    ASSERT_NE(semaphore, nullptr);
    MutexLock hold(state.mutex);
    state.queueSemaphore.semaphore = platform::NamedSemaphore::open("/GuardPolicy");
    ASSERT_NE(state.queueSemaphore.semaphore, nullptr);
  }
  int value() const { return semaphore->value().value_or(-1); }

  // A state of the test's own, beside the process's: the guard takes its
  // queue slot under its mutex, as the queue's operations do. The bound is
  // the process's (SemaphoreWaitBound: the fixture sets 200 ms).
  QueueProcessState state;
  std::unique_ptr<platform::NamedSemaphore> semaphore;  // to read the value
};

TEST_F(GuardTest, FreeSemaphoreIsTakenAndGivenBack) {
  MutexLock hold(state.mutex);
  {
    ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(guard.busy());
    EXPECT_EQ(value(), 0);
  }
  EXPECT_EQ(value(), 1);
  EXPECT_TRUE(logLines().empty()) << describeLog();
}

TEST_F(GuardTest, DeadHolderCostsOneBoundedWait) {
  MutexLock hold(state.mutex);
  // A holder killed while holding the semaphore never posts. Without the
  // forced entry the queue would stop until the machine restarts.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto own = platform::NamedSemaphore::open("/GuardPolicy");
    char ok = own && own->tryWait() ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  {
    ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(guard.busy());
  }
  EXPECT_EQ(value(), 1);  // never above 1
  for (int i = 0; i < 3; ++i) {
    ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(guard.busy());
  }
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(countLines("ERROR", kForced), 1) << describeLog();
}

TEST_F(GuardTest, LiveHolderIsOverriddenOnceThenTheGuardAnswersBusy) {
  MutexLock hold(state.mutex);
  auto holder = platform::NamedSemaphore::open("/GuardPolicy");
  ASSERT_TRUE(holder->tryWait());  // held, and not given back for a while
  {
    ScopedSemaphoreLock first(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(first.busy());
  }
  // The forced entry's release found 0 and posted; the holder takes it back
  // as if it had been waiting.
  ASSERT_TRUE(holder->tryWait());
  {
    ScopedSemaphoreLock second(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_TRUE(second.busy());
  }
  EXPECT_EQ(value(), 0);  // a busy guard posts nothing
  EXPECT_EQ(countLines("ERROR", kForced), 1) << describeLog();
  EXPECT_EQ(countLines("ERROR", kGaveUp), 1) << describeLog();

  // Once the holder lets go, the next guard enters normally and the forced
  // entry is forgiven: a later stall may be overridden again.
  holder->postIfZero();
  {
    ScopedSemaphoreLock third(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(third.busy());
  }
  ASSERT_TRUE(holder->tryWait());
  {
    ScopedSemaphoreLock fourth(state, QueueSemaphoreKind::kQueue, "test");
    EXPECT_FALSE(fourth.busy());
  }
  EXPECT_EQ(countLines("ERROR", kForced), 2) << describeLog();
}

TEST_F(GuardTest, WithoutASemaphoreNothingIsWaitedOn) {
  MutexLock hold(state.mutex);
  // The state's instance slot has none; the queue slot's semaphore is left
  // alone.
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kInstance, "test");
  EXPECT_FALSE(guard.busy());
  EXPECT_EQ(value(), 1);
  state.queueSemaphore.semaphore.reset();
  ScopedSemaphoreLock none(state, QueueSemaphoreKind::kQueue, "test");
  EXPECT_FALSE(none.busy());
  EXPECT_EQ(value(), 1);
  EXPECT_TRUE(logLines().empty()) << describeLog();
}

}  // namespace
