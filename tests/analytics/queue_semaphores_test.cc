// The queue's named semaphores and the other local users of the machine.
// The names are one machine-wide namespace: another user who made the
// queue's names first (mode 0666) and kept taking them made every send of a
// root host wait its whole bound and then answer busy. And the library's own
// names (0600, one pair for everyone) could not be opened by a second user's
// processes, which then ran with no exclusion at all and said nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "analytics/database_handler.h"
#include "analytics/queue_process_state.h"
#include "analytics/queue_testing.h"
#include "analytics/support/queue_fixture.h"
#include "logging/log_testing.h"
#include "platform/named_semaphore.h"
#include "support/child_process.h"
#include "support/other_user.h"

namespace {

using namespace velmo::qel::analytics;
using tavi_test::ChildProcess;

constexpr uid_t kAlice = 54321;    // at the console
constexpr uid_t kMallory = 54322;  // another local user
constexpr uid_t kBob = 54323;      // a user with a queue of his own

std::string SystemName(const char* base, uid_t user) {
  return platform::namedSemaphoreSystemName(platform::perUserSemaphoreName(base, user)).value();
}

// The value of a semaphore as root sees it; -1 when it cannot be opened.
int ValueOf(const std::string& systemName) {
  sem_t* semaphore = ::sem_open(systemName.c_str(), 0);
  if (semaphore == SEM_FAILED) return -1;
  int value = -1;
  ::sem_getvalue(semaphore, &value);
  ::sem_close(semaphore);
  return value;
}

class QueueSemaphoresTest : public queue_test::QueueFixture {};

// Mallory makes alice's queue names first, open to everyone, and holds them.
// The root host's getter and sends all return while she still holds them,
// each name's refusal is told once, and the events are queued.
TEST_F(QueueSemaphoresTest, AnotherUsersSemaphoresMakeNoOperationWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  root.setConsoleUser("alice", kAlice);
  root.makeDir("Users/alice/Library/Application Support/Velmo");
  const std::string names[] = {SystemName(kInstanceSemaphoreName, kAlice),
                               SystemName(kQueueSemaphoreName, kAlice)};
  ChildProcess mallory([&names](ChildProcess& self) {
    if (!tavi_test::BecomeUser(kMallory)) return 1;
    for (const std::string& name : names) {
      if (const int failed = tavi_test::CreateAndTakeOpenSemaphore(name)) return 1 + failed;
    }
    self.report("H");
    self.awaitGo();
    return 0;
  });
  ASSERT_EQ(mallory.readReport(1), "H");

  for (int round = 0; round < 2; ++round) {
    DatabaseHandler* queue = DatabaseHandler::GetInstance();
    ASSERT_NE(queue, nullptr) << describeLog();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
    DatabaseHandler::ReleaseInstance(&queue);
  }
  // She still holds both: nothing above waited for her.
  for (const std::string& name : names) EXPECT_EQ(ValueOf(name), 0) << name;
  mallory.go();
  EXPECT_TRUE(mallory.succeeded());

  for (const char* base : {kInstanceSemaphoreName, kQueueSemaphoreName}) {
    EXPECT_EQ(countLines("ERROR", "Not using the semaphore " +
                                      platform::perUserSemaphoreName(base, kAlice) +
                                      ": its file belongs to uid " + std::to_string(kMallory) +
                                      " with mode 0666; the queue goes on under the "
                                      "database's own locks"),
              1)
        << describeLog();
  }
  for (const auto& line : logLines()) {
    EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("not released within")));
  }
  queue_test::RawDb raw(queueFile());
  EXPECT_EQ(raw.number("SELECT count(*) FROM qel_analytics"), 6);
}

// Bob, a second user, works on his own queue: his processes make and use
// their own pair of names, his own, which exclude each other (a holder in
// his process costs the send its bound), and nothing of it is root's.
TEST_F(QueueSemaphoresTest, ASecondUsersProcessesHaveTheirOwnWorkingSemaphores) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  tavi_test::setQueueSemaphoreWaitBound(std::chrono::milliseconds(100));
  // He must reach his home inside the temporary root.
  for (const std::string& folder : {root.path(), root.at("Users")}) ::chmod(folder.c_str(), 0755);
  const std::string home = root.makeDir("Users/bob");
  root.makeDir("Users/bob/Library/Application Support/Velmo");
  for (const char* level : {"", "/Library", "/Library/Application Support",
                            "/Library/Application Support/Velmo"}) {
    ASSERT_EQ(::chown((home + level).c_str(), kBob, kBob), 0);
  }
  ChildProcess bob([this](ChildProcess& self) {
    ::setenv("KVX_PLATFORM_CONSOLE_USER", ("bob:" + std::to_string(kBob)).c_str(), 1);
    if (!tavi_test::BecomeUser(kBob)) return 1;
    tavi_test::resetClientLogChannels();
    DatabaseHandler* queue = DatabaseHandler::GetInstance();
    if (queue == nullptr) return 2;
    auto own = platform::NamedSemaphore::open(platform::perUserSemaphoreName(kQueueSemaphoreName, kBob));
    if (!own || !own->tryWait()) return 3;
    const std::int32_t sent = queue->queueEvent("{}", "Ingest", "bob");
    own->post();
    DatabaseHandler::ReleaseInstance(&queue);
    if (sent != 0) return 4;
    const std::string forced = "queueEvent: " +
                               platform::perUserSemaphoreName(kQueueSemaphoreName, kBob) +
                               " not released within 100 ms; taking its holder to be dead and "
                               "entering";
    if (countLines("ERROR", forced) != 1) {
      self.report(describeLog());
      return 5;
    }
    return 0;
  });
  const std::string report = bob.readAllReports();
  EXPECT_TRUE(bob.succeeded()) << report;
  for (const char* base : {kInstanceSemaphoreName, kQueueSemaphoreName}) {
    struct stat status {};
    const std::string file = "/dev/shm/sem." + SystemName(base, kBob).substr(1);
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_uid, kBob);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  struct stat status {};
  ASSERT_EQ(::stat((home + "/Library/Application Support/Velmo/TAVI/qelanalytics.db").c_str(),
                   &status),
            0);
  EXPECT_EQ(status.st_uid, kBob);
}

}  // namespace
