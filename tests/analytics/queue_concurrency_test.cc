// Several processes and threads on one queue: no event answered 0 is lost,
// indexes stay unique, the schema is made once, and a holder killed while it
// holds a semaphore costs one bounded wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/queue_testing.h"
#include "analytics/support/queue_fixture.h"
#include "support/child_process.h"
#include "platform/named_semaphore.h"

namespace {

using namespace velmo::qel::analytics;
using queue_test::RawDb;
using tavi_test::ChildProcess;

// Processes and threads write to one queue file through DatabaseHandler, and each test then
// compares what the queue answered with what it holds or delivers. One test races whole processes
// from the first open, one runs producers against a fetching thread on a shared handler, and one
// kills a semaphore's holder and counts the forced entries in the log. The fixture sets its waits
// after the base SetUp, so they have the last word; the killed-holder test shortens the semaphore
// bound again.
class QueueConcurrencyTest : public queue_test::QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    // Real contention: SQLite's own wait, and the full semaphore bound.
    tavi_test::setQueueBusyTimeout(2000);
    // A waiter that reaches this bound takes the holder to be dead and enters anyway. It must
    // therefore be far longer than live processes need to take their turns.
    tavi_test::setQueueSemaphoreWaitBound(std::chrono::seconds(30));
  }
};

TEST_F(QueueConcurrencyTest, ProcessesQueueingAtOnceOnAFreshMachine) {
  constexpr int kProcesses = 6;
  constexpr int kEvents = 25;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The exit codes tell the failing step: 2 for no start signal, 3 for no queue, 4 for at least
    // one refused event.
    children.push_back(std::make_unique<ChildProcess>([p](ChildProcess& self) {
      if (!self.awaitGo()) return 2;
      // Opened only after the signal, so that making the file and its schema is part of the race.
      DatabaseHandler* queue = DatabaseHandler::GetInstance();
      if (queue == nullptr) return 3;
      int failures = 0;
      for (int i = 0; i < kEvents; ++i) {
        failures += queue->queueEvent("p" + std::to_string(p) + "-" + std::to_string(i), "Ingest",
                                      "process" + std::to_string(p)) != 0;
      }
      DatabaseHandler::ReleaseInstance(&queue);
      return failures == 0 ? 0 : 4;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) child->go();  // released together
  for (auto& child : children) EXPECT_TRUE(child->succeeded());

  RawDb raw(queueFile());
  // 6 * 25 = 150. Equal count, distinct count and maximum mean that no index was given twice and
  // none was skipped when counting from 1. Each event's text is unique too, so a row stored twice
  // would also show.
  const std::int64_t total = kProcesses * kEvents;
  EXPECT_EQ(raw.number("SELECT count(*) FROM qel_analytics"), total);
  EXPECT_EQ(raw.number("SELECT count(DISTINCT `index`) FROM qel_analytics"), total);
  EXPECT_EQ(raw.number("SELECT max(`index`) FROM qel_analytics"), total);
  EXPECT_EQ(raw.number("SELECT count(DISTINCT data) FROM qel_analytics"), total);
  EXPECT_EQ(raw.rows("SELECT name, value FROM qel_metadata"),
            (std::vector<std::vector<std::string>>{{"SchemaVersion", "1.0"}}));
  EXPECT_EQ(raw.number("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE "
                       "'qel_%'"),
            2);
}

TEST_F(QueueConcurrencyTest, ThreadsQueueWhileAnotherFetches) {
  // Every thread shares the one connection: an insert that joined the
  // fetch's transaction would vanish with that transaction's rollback.
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  constexpr int kThreads = 4;
  constexpr int kEvents = 50;
  std::mutex mutex;
  // Filled by several producers, hence the mutex. The delivered set below needs none: only the
  // deliverer writes it, and it is read after the join.
  std::set<std::string> answeredZero;
  std::set<std::string> delivered;
  std::atomic<int> producing{kThreads};

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (queue->queueEvent(text, "Ingest", "thread") == 0) {
          std::lock_guard<std::mutex> hold(mutex);
          answeredZero.insert(text);
        }
      }
      --producing;
    });
  }
  std::thread deliverer([&] {
    // Failed fetches are tolerated under contention, but 100 in the whole run end the loop, so a
    // broken queue cannot hang the test.
    for (int failures = 0; failures < 100;) {
      // Read before the fetch. Read afterwards, a producer could add its last event between an
      // empty fetch and this check, and that event would be reported as lost.
      const bool last = producing == 0;
      std::map<std::int64_t, std::string> events;
      if (queue->fetchEvents(events, "Ingest", 25) != 0) {
        ++failures;
        continue;
      }
      std::vector<std::int64_t> indexes;
      for (auto& [index, text] : events) {
        indexes.push_back(index);
        delivered.insert(text);
      }
      if (!indexes.empty()) {
        // The loop ends only on an empty fetch, so it relies on this update to keep delivered
        // events from coming back.
        EXPECT_EQ(queue->updateEventStatus(indexes, true), 0);
      }
      if (last && events.empty()) return;
    }
  });
  for (auto& producer : producers) producer.join();
  deliverer.join();

  // All 4 * 50 = 200 events must be accepted; otherwise a queue that refused everything would pass
  // the loss check below.
  EXPECT_EQ(answeredZero.size(), static_cast<std::size_t>(kThreads * kEvents));
  std::vector<std::string> lost;
  for (const auto& text : answeredZero) {
    if (!delivered.count(text)) lost.push_back(text);
  }
  EXPECT_THAT(lost, ::testing::IsEmpty());
  DatabaseHandler::ReleaseInstance(&queue);
}

// A child that takes `name` and then dies holding it.
void KillHolderOf(const std::string& name) {
  ChildProcess holder([name](ChildProcess& self) {
    auto semaphore = platform::NamedSemaphore::open(name);
    self.report(semaphore && semaphore->tryWait() ? "y" : "n");
    ::pause();
    return 0;
  });
  // The kill comes only after the child reports that it holds the semaphore. The wait afterwards
  // makes sure it is gone before the caller goes on.
  ASSERT_EQ(holder.readReport(1), "y");
  holder.kill();
  holder.wait();
}

TEST_F(QueueConcurrencyTest, AKilledHolderCostsOneBoundedWait) {
  tavi_test::setQueueSemaphoreWaitBound(std::chrono::milliseconds(200));
  // The instance semaphore is met while opening, so its holder must die before GetInstance. The
  // queue semaphore is met in queueEvent, so there the queue is opened first.
  struct Row {
    const char* base;
    bool openFirst;  // the queue is open before the holder dies
  } rows[] = {{"/AnalyticsInstanceSemaphore", false}, {"/AnalyticsQueueSemaphore", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base);
    const std::string name = queue_test::QueueSemaphoreName(row.base);
    // Compares pointers, not text: row refers to an element of rows, so only the first one
    // matches. The 200 ms in the message must agree with the bound set above.
    const std::string forced = std::string(row.base == rows[0].base
                                               ? "DatabaseHandler::GetInstance"
                                               : "queueEvent") +
                               ": " + name +
                               " not released within 200 ms; taking its holder to be dead and "
                               "entering";
    DatabaseHandler* queue = row.openFirst ? DatabaseHandler::GetInstance() : nullptr;
    KillHolderOf(name);
    if (!row.openFirst) {
      queue = DatabaseHandler::GetInstance();
      ASSERT_NE(queue, nullptr) << describeLog();
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
    DatabaseHandler::ReleaseInstance(&queue);
    DatabaseHandler* again = DatabaseHandler::GetInstance();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->queueEvent("{}", "Ingest", "host"), 0);
    DatabaseHandler::ReleaseInstance(&again);
    // One forced entry, and every operation after it entered at once.
    EXPECT_EQ(countLines("ERROR", forced), 1) << describeLog();
    // The dead holder left the count at 0. The forced entry takes nothing and its release adds 1.
    // A final 0 would block the next caller, and 2 would let two in at once.
    EXPECT_EQ(platform::NamedSemaphore::open(name)->value(), 1);
  }
}

}  // namespace
