/*
 * Drives delivery tests from queued event to progress record. A test points the dispatch table at
 * its own address, queues events through the real DatabaseHandler, makes a client over a chosen
 * transport, and then checks row states and recorded progress. Failure counts and leases are
 * changed behind the queue's back, by SQL on a separate connection, so that retries and expiry
 * need no real waiting. Progress records collect in one process-wide list, which tear-down empties
 * for the next test.
 */
#include "analytics/support/delivery_test_support.h"

#include <sqlite3.h>
#include <unistd.h>

#include "analytics/database_handler.h"
#include "analytics/delivery_testing.h"
#include "platform/testing.h"

namespace velmo::qel::analytics {
// Stands in the namespace of IngestProgress so that argument-dependent lookup finds it from inside
// the test library's comparisons, also for whole vectors.
bool operator==(const IngestProgress& a, const IngestProgress& b) {
  return a.total == b.total && a.succeeded == b.succeeded && a.failed == b.failed &&
         a.done == b.done;
}
}  // namespace velmo::qel::analytics

namespace tavi_test {

namespace {

// Guards gProgress, since records may arrive on a thread other than the test's.
std::mutex gProgressMutex;
std::vector<velmo::qel::analytics::IngestProgress> gProgress;

// Runs one statement on the queue file with its own connection.
void ExecOnQueue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without the create flag a missing queue file fails here instead of leaving a new, empty
  // database behind.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

}  // namespace

std::string TestEventText(int n) {
  return "{\"z\":\"last\",\"n\":" + std::to_string(n) + "}\n";
}

void ProgressLog::Record(velmo::qel::analytics::IngestProgress* progress) {
  std::lock_guard<std::mutex> hold(gProgressMutex);
  // Copies the record, so the list does not depend on how long the caller's object lives.
  gProgress.push_back(*progress);
}

std::vector<velmo::qel::analytics::IngestProgress> ProgressLog::Take() {
  std::lock_guard<std::mutex> hold(gProgressMutex);
  // Hands over the list and leaves an empty one, so a second call returns just what was recorded
  // in between.
  return std::exchange(gProgress, {});
}

// Order is total, succeeded, failed, done: 3 events with 2 sent and 1 failed, finished, might read
// {3,2,1,1}.
std::string Describe(const std::vector<velmo::qel::analytics::IngestProgress>& records) {
  std::string text;
  for (const auto& r : records) {
    text += "{" + std::to_string(r.total) + "," + std::to_string(r.succeeded) + "," +
            std::to_string(r.failed) + "," + std::to_string(r.done) + "} ";
  }
  return text;
}

// The client goes first, while the hooks and the root it was made under are still in place; the
// base class comes last.
void DeliveryFixture::TearDown() {
  if (client_ != nullptr) {
    EXPECT_EQ(velmo::qel::analytics::DestroyAnalyticsClient(&client_, 0, 0), 0);
  }
  tavi_test::resetDeliveryHooks();
  ProgressLog::Take();
  AnalyticsFixture::TearDown();
}

// The address goes into the XML as it stands, so a character such as & must already be escaped.
void DeliveryFixture::PointIngestAt(const std::string& address) {
  WriteDispatchTable(
      "<DispatchTable version=\"1.0\">\n  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>" +
      address + "</IngestAnalytics>\n  </Table>\n</DispatchTable>");
}

void DeliveryFixture::QueueEvents(int count, const std::string& type, int first) {
  using velmo::qel::analytics::DatabaseHandler;
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  // With count 3 and first 5 the texts carry n = 5, 6 and 7, in that order.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(queue->queueEvent(TestEventText(first + i), type, "TAVILib"), 0);
  }
  DatabaseHandler::ReleaseInstance(&queue);
}

std::vector<RowState> DeliveryFixture::RowStates() const {
  std::vector<RowState> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QueuePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  // The comparison yields 1 or 0, so the test sees whether a lease is set and not its time. A NULL
  // seentime reads as 0, not leased.
  if (sqlite3_prepare_v2(db,
                         "SELECT `index`, analytics_type, failure_count, seentime > 0 "
                         "FROM qel_analytics ORDER BY `index`",
                         -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* type = sqlite3_column_text(statement, 1);
      rows.push_back(RowState{sqlite3_column_int64(statement, 0),
                              type != nullptr ? reinterpret_cast<const char*>(type) : "",
                              sqlite3_column_int64(statement, 2),
                              sqlite3_column_int(statement, 3) != 0});
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void DeliveryFixture::ClearQueue() const {
  // A case may not have queued anything yet, and ExecOnQueue would fail the test on a missing
  // file.
  if (::access(QueuePath().c_str(), F_OK) == 0) ExecOnQueue(QueuePath(), "DELETE FROM qel_analytics");
}

void DeliveryFixture::SetFailureCount(std::int64_t index, std::int64_t count) const {
  ExecOnQueue(QueuePath(), "UPDATE qel_analytics SET failure_count = " + std::to_string(count) +
                               " WHERE `index` = " + std::to_string(index));
}

void DeliveryFixture::ShiftLeases(std::int64_t seconds) const {
  // Rows with seentime 0 are left out, or the shift would make them look leased. With -300, a
  // lease of 1000 becomes 700.
  ExecOnQueue(QueuePath(), "UPDATE qel_analytics SET seentime = seentime + " +
                               std::to_string(seconds) + " WHERE seentime > 0");
}

velmo::qel::analytics::IngestClient* DeliveryFixture::MakeClient(
    std::shared_ptr<platform::http::Transport> transport) {
  // The transport is set before the client is made, so creation cannot pick up one from before.
  tavi_test::setIngestTransport(std::move(transport));
  velmo::qel::analytics::AnalyticsClientConfig config;
  config.callerId = 7;
  config.project = "delivery-test";
  // The fixture keeps a single pointer, so destroy one client before making the next.
  client_ = velmo::qel::analytics::CreateAnalyticsClient(&config, 0);
  EXPECT_NE(client_, nullptr);
  return static_cast<velmo::qel::analytics::IngestClient*>(client_);
}

std::int32_t DeliveryFixture::DestroyClient(std::int32_t waitMilliseconds) {
  return velmo::qel::analytics::DestroyAnalyticsClient(&client_, 0, waitMilliseconds);
}

}  // namespace tavi_test
