// Allocation failures inside the queue's getter and operations: a null
// instance or a result code, never an exception, and never a count for an
// instance that was not handed out.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/queue_testing.h"
#include "analytics/support/queue_fixture.h"
#include "platform/testing.h"
#include "support/failing_allocator.h"

namespace {

using namespace velmo::qel::analytics;

// The injected failure is global to the test, so it has to be gone before any other cleanup
// starts.
class QueueAllocationTest : public queue_test::QueueFixture {
 protected:
  void TearDown() override {
    // Goes before the base TearDown, whose own allocations could otherwise meet a failure that is
    // still armed.
    Disarm();
    QueueFixture::TearDown();
  }
};

TEST_F(QueueAllocationTest, GetterFailuresLeaveNoCountAndNoInstance) {
  // Build the log channel before any failure is armed.
  DatabaseHandler* warmUp = DatabaseHandler::GetInstance();
  ASSERT_NE(warmUp, nullptr);
  DatabaseHandler::ReleaseInstance(&warmUp);
  int nullInstances = 0;
  long failAfter = 0;
  // Each round fails one allocation later than the last, and the first round in which nothing
  // failed ends the loop. A getter with three allocations would fail in rounds 0, 1 and 2 and
  // leave at round 3.
  for (;; ++failAfter) {
    SCOPED_TRACE("failing allocation " + std::to_string(failAfter));
    DatabaseHandler* queue = nullptr;
    Arm(failAfter);
    EXPECT_NO_THROW(queue = DatabaseHandler::GetInstance());
    // Disarm before any expectation, since building messages and traces allocates too.
    Disarm();
    // Both outcomes are allowed, because a failed allocation may be absorbed inside the getter.
    // What must hold is that the count matches the answer: 0 for null, 1 for an instance.
    if (queue == nullptr) {
      ++nullInstances;
      EXPECT_EQ(tavi_test::queueReferenceCount(), 0);
    } else {
      EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
      EXPECT_NE(queue->connection(), nullptr);
      DatabaseHandler::ReleaseInstance(&queue);
    }
    if (!tFailed) break;
    ASSERT_LT(failAfter, 100000) << "no end to the allocations";
  }
  // Without this, a loop whose failures never reached the getter would pass.
  EXPECT_GT(nullInstances, 0);
  EXPECT_GT(countLines("ERROR", "Exception occured while creating DB instance"), 0)
      << describeLog();
  // Afterwards the queue opens as ever.
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
  DatabaseHandler::ReleaseInstance(&queue);
}

TEST_F(QueueAllocationTest, OperationFailuresAnswer4AndLeaveNoTransactionOpen) {
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
  const std::vector<std::int64_t> indexes{1, 2, 3};
  struct Row {
    const char* what;
    std::function<std::int32_t()> operation;
  } rows[] = {
      {"queueEvent", [&] { return queue->queueEvent("{\"x\":1}", "Ingest", "host"); }},
      {"fetchEvents",
       [&] {
         std::map<std::int64_t, std::string> events;
         return queue->fetchEvents(events, "Ingest", 25);
       }},
      {"updateEventStatus", [&] { return queue->updateEventStatus(indexes, false); }},
  };
  for (const auto& row : rows) {
    for (long failAfter = 0;; ++failAfter) {
      SCOPED_TRACE(std::string(row.what) + ", failing allocation " + std::to_string(failAfter));
      // -1 is not an accepted answer, so an operation that throws before assigning is also caught
      // by the check on the code.
      std::int32_t code = -1;
      Arm(failAfter);
      EXPECT_NO_THROW(code = row.operation());
      Disarm();
      // Copied before the follow-up queueEvent, so that the loop's end depends on the tested
      // operation alone.
      const bool failed = tFailed;
      EXPECT_TRUE(code == 0 || code == 4) << code;
      // A transaction left open by the failure would make this one fail.
      EXPECT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
      // A lease lasts 600 seconds. Steps of 601 let rows leased in earlier rounds become pending
      // again, so later fetches still have rows to read: after round 2 the clock stands at start +
      // 1202.
      tavi_test::setClock(platform::TimeOfDay{queue_test::kStartSeconds + 601 * failAfter, 0});
      if (!failed) break;
      ASSERT_LT(failAfter, 100000);
    }
  }
  DatabaseHandler::ReleaseInstance(&queue);
}

}  // namespace
