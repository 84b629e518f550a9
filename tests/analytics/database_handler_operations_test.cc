/*
 * Runs the queue's operations (queue, fetch, update, combined step, retain, release) through a
 * DatabaseHandler and checks each outcome through a second connection to the same database file,
 * plus the log lines. Because the checks come from another connection, they see committed rows
 * only. Time is a settable clock: a fetch stamps `seentime` with it, and a row is handed out again
 * only once that stamp is more than 600 seconds old. Many tests walk a table of cases over one
 * queue, so a case can depend on the rows and leases left by the one before it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/queue_schema.h"
#include "analytics/support/queue_fixture.h"
#include "platform/testing.h"

namespace {

using namespace velmo::qel::analytics;
namespace schema = velmo::qel::analytics::schema;
using queue_test::kStartSeconds;
using queue_test::RawDb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Events = std::map<std::int64_t, std::string>;

// A std::map iterates in ascending key order, so the result is sorted and can be compared directly
// with Range().
std::vector<std::int64_t> KeysOf(const Events& events) {
  std::vector<std::int64_t> keys;
  for (const auto& [index, text] : events) keys.push_back(index);
  return keys;
}

// Both ends are included: Range(26, 30) gives five values. A first above last gives an empty list.
std::vector<std::int64_t> Range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> values;
  for (std::int64_t i = first; i <= last; ++i) values.push_back(i);
  return values;
}

class QueueOperationsTest : public queue_test::QueueFixture {
 protected:
  // The handler is opened before the raw connection, so the tables already exist when a test first
  // uses `raw`. A failed assertion here skips the test body but still runs TearDown, which is why
  // TearDown copes with a null `queue`.
  void SetUp() override {
    QueueFixture::SetUp();
    queue = DatabaseHandler::GetInstance();
    ASSERT_NE(queue, nullptr) << describeLog();
    raw = std::make_unique<RawDb>(queueFile());
  }
  void TearDown() override {
    raw.reset();
    if (queue != nullptr) DatabaseHandler::ReleaseInstance(&queue);
    QueueFixture::TearDown();
  }
  // Texts count from 0 while indexes start at 1, so in a fresh table row 1 holds {"n":0} and row 4
  // holds {"n":3}. A failed ASSERT ends only this helper, not the test that called it.
  void queueMany(int count, const std::string& type = "Ingest") {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(queue->queueEvent("{\"n\":" + std::to_string(i) + "}", type, "host"), 0);
    }
  }
  // Moves the clock without waiting; leases and cutoffs in the tests below are measured against
  // it.
  void setNow(std::int64_t seconds) { tavi_test::setClock(platform::TimeOfDay{seconds, 0}); }

  DatabaseHandler* queue = nullptr;
  // A connection separate from the handler's: it sees none of the handler's uncommitted work, and
  // its own writes reach the handler as another process's would.
  std::unique_ptr<RawDb> raw;
};

TEST_F(QueueOperationsTest, QueuedRowsTakeDefaultsAndTheTimeText) {
  ASSERT_EQ(queue->queueEvent("{\"a\":1}", "Ingest", "Installer"), 0);
  ASSERT_EQ(queue->queueEvent("{\"a\":2}", "Ingest", "Installer"), 0);
  EXPECT_EQ(raw->rows("SELECT `index`, analytics_type, data, datetime, client, failure_count, "
                      "seentime FROM qel_analytics"),
            (std::vector<std::vector<std::string>>{
                {"1", "Ingest", "{\"a\":1}", " 2026-12-19T14:35:24.000Z", "Installer", "0", "0"},
                {"2", "Ingest", "{\"a\":2}", " 2026-12-19T14:35:24.000Z", "Installer", "0", "0"}}));
  EXPECT_EQ(countLines("TRACE", "Queued event successfully for Installer"), 2) << describeLog();

  // Read back: the time text yields its year; a null client is empty.
  ASSERT_EQ(raw->exec("UPDATE qel_analytics SET client = NULL WHERE `index` = 2"), SQLITE_OK);
  std::vector<AnalyticsEventRecord> records;
  ASSERT_EQ(queue->executeSQLForDataList("SELECT * FROM `qel_analytics` ORDER BY `index`", records),
            0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].datetime, 2026);
  EXPECT_EQ(records[0].client, "Installer");
  EXPECT_EQ(records[1].client, "");
  EXPECT_EQ(records[1].index, 2);
}

// A clock beyond the calendar gives no time text: the event is refused with
// the queue's failure code, not stored with an empty time; the queue goes on
// once the time can be told again.
TEST_F(QueueOperationsTest, EventIsRefusedWhenTheTimeCannotBeTold) {
  // About 4.6e18 seconds, some 146 billion years, which no 32-bit year can hold.
  setNow(INT64_MAX / 2);
  EXPECT_EQ(queue->queueEvent("{\"a\":1}", "Ingest", "Installer"), 1);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics"), 0);
  EXPECT_EQ(
      countLines("ERROR", "Unable to queue analytics event for client Installer, error occured 1"),
      1)
      << describeLog();
  EXPECT_EQ(countLines("TRACE", "Queued event successfully for Installer"), 0);

  // The clock has to come back first, or this event would be refused like the one before.
  setNow(kStartSeconds);
  ASSERT_EQ(queue->queueEvent("{\"a\":2}", "Ingest", "Installer"), 0);
  EXPECT_EQ(raw->rows("SELECT data, datetime FROM qel_analytics"),
            (std::vector<std::vector<std::string>>{{"{\"a\":2}", " 2026-12-19T14:35:24.000Z"}}));
}

TEST_F(QueueOperationsTest, EventTextsRoundTripUnchanged) {
  // Covers a single quote, escaped double quotes, text that would end an SQL literal, a semicolon,
  // the empty text and multi-byte UTF-8. The explicit length of 10 keeps the bytes after the
  // embedded nul; without it the string would already end at "nul" before being queued.
  const std::string texts[] = {"{\"q\":\"it's\"}", "{\"q\":\"\\\"x\\\"\"}",
                               "a'); DROP TABLE qel_analytics; --", "x; DELETE FROM qel_metadata;",
                               "", std::string("nul\0inside", 10), "\xe2\x82\xac unicode"};
  for (const auto& text : texts) ASSERT_EQ(queue->queueEvent(text, "Ingest", "c'lient;"), 0);
  Events events;
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  ASSERT_EQ(events.size(), std::size(texts));
  // Indexes ascend in queueing order, so the n-th map entry belongs to texts[n].
  std::size_t i = 0;
  for (const auto& [index, text] : events) {
    SCOPED_TRACE(index);
    // A text is a C string on its way through the row callback.
    EXPECT_EQ(text, std::string(texts[i].c_str()));
    ++i;
  }
  // The version row is still there, so the DELETE inside one of the texts was stored and not run.
  // Had the DROP run, the fetch above would have failed.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_metadata"), 1);
  EXPECT_EQ(raw->scalar("SELECT DISTINCT client FROM qel_analytics"), "c'lient;");
}

TEST_F(QueueOperationsTest, FetchHandsOutTheLowestPendingRowsUnderALease) {
  // Gives "Ingest" rows 1 to 30 and "Other" rows 31 to 40; the second group must stay untouched by
  // every fetch below.
  queueMany(30);
  queueMany(10, "Other");
  Events events;
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_EQ(KeysOf(events), Range(1, 25));
  EXPECT_EQ(events[1], "{\"n\":0}");
  // This count and the maximum below belong together: 25 leased rows with a highest index of 25
  // can only be rows 1 to 25.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime = " +
                        std::to_string(kStartSeconds)),
            25);
  EXPECT_EQ(raw->number("SELECT max(`index`) FROM qel_analytics WHERE seentime = " +
                        std::to_string(kStartSeconds)),
            25);
  EXPECT_EQ(countLines("INFO", "Got 25 pending analytics events, processing"), 1);
  EXPECT_EQ(countLines("INFO", "fetchEvents Completed"), 1);

  // The cases run in order on one queue, and each successful fetch writes new leases. Rows 26 to
  // 30 are leased at +10. At +600 the cutoff equals the first stamp, and a row must lie strictly
  // below it, so nothing is due. At +601 rows 1 to 25 fall below, while rows 26 to 30 stay leased
  // until +611.
  struct Row {
    const char* what;
    std::int64_t at;
    std::vector<std::int64_t> handedOut;
  } rows[] = {
      {"within the lease: only the 5 left", kStartSeconds + 10, Range(26, 30)},
      {"nothing pending", kStartSeconds + 20, {}},
      {"exactly 600 s after the first fetch: still leased", kStartSeconds + 600, {}},
      {"601 s: the first 25 again", kStartSeconds + 601, Range(1, 25)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setNow(row.at);
    Events more;
    ASSERT_EQ(queue->fetchEvents(more, "Ingest", 25), 0);
    EXPECT_EQ(KeysOf(more), row.handedOut);
  }
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE analytics_type = 'Other' AND "
                        "seentime = 0"),
            10);
}

TEST_F(QueueOperationsTest, FetchHandsOutWhatThePlainConditionSelects) {
  // The fetch reads its rows through the lease index in parts; together they
  // are the rows of the plain condition, in the same order, for every kind
  // of stored `seentime` (null, 0, negative, fractions, texts, blobs, around
  // the cutoff, leased) and every clock (a cutoff at or below 0 too).
  struct Clock {
    // The cutoff is the clock minus 600: a clock of 100 gives -500, where a row at 0 is no longer
    // below it but one at -1000 still is; 600 gives 0 and 601 gives 1.
    const char* what;
    std::int64_t now;
  } clocks[] = {{"today", kStartSeconds},
                {"cutoff below 0: a row at 0 is not pending", 100},
                {"cutoff exactly 0", 600},
                {"cutoff 1", 601}};
  for (const auto& clock : clocks) {
    // A pass holds 48 "Ingest" rows, so a limit of 100 cuts nothing off, while the small limits
    // show that the lowest indexes win whatever kind of `seentime` they hold.
    for (int limit : {1, 5, 25, 100}) {
      SCOPED_TRACE(std::string(clock.what) + ", limit " + std::to_string(limit));
      setNow(clock.now);
      const std::int64_t cutoff = clock.now - 600;
      // SQLite ranks text and blobs above every number, so 'x' and x'00' are never below the
      // cutoff, and NULL needs its own term in the condition. The values around the cutoff pin the
      // strict comparison: cutoff - 1 is pending, the cutoff itself is not.
      const std::string seentimes[] = {
          "NULL", "0", "-1000", "0.5", "-0.5", "'x'", "x'00'", "'7'", "1",
          std::to_string(cutoff - 1), std::to_string(cutoff), std::to_string(cutoff + 1),
          std::to_string(clock.now), std::to_string(clock.now + 100000)};
      // Deleting the rows does not reset the index counter, so indexes keep growing from pass to
      // pass. The expected keys are therefore read from the table, not written out.
      ASSERT_EQ(raw->exec("DELETE FROM qel_analytics"), SQLITE_OK);
      std::string insert =
          "INSERT INTO qel_analytics (analytics_type, data, datetime, client, seentime) VALUES ";
      for (int row = 0; row < 60; ++row) {
        insert += row == 0 ? "(" : ", (";
        // Rows 3, 8, 13 and so on are of the other type: 12 of the 60.
        insert += row % 5 == 3 ? "'Other'" : "'Ingest'";
        // Stepping by 5 through 14 values meets each one once in any 14 rows, since 5 and 14 share
        // no factor: rows 0, 1, 2, 3 take entries 0, 5, 10, 1. Neighbouring rows thus differ in
        // kind, and index order does not follow `seentime` order.
        insert += ", 'row " + std::to_string(row) + "', ' t', 'c', " +
                  seentimes[(row * 5) % std::size(seentimes)] + ")";
      }
      ASSERT_EQ(raw->exec(insert), SQLITE_OK);
      // Must be read before the fetch, whose new leases take the chosen rows out of the plain
      // condition.
      Events expected;
      for (const auto& row :
           raw->rows("SELECT `index`, data FROM qel_analytics WHERE (seentime < " +
                     std::to_string(cutoff) +
                     " OR seentime IS NULL) AND analytics_type = 'Ingest' ORDER BY `index` LIMIT " +
                     std::to_string(limit))) {
        expected[std::stoll(row[0])] = row[1];
      }
      Events events;
      ASSERT_EQ(queue->fetchEvents(events, "Ingest", limit), 0) << describeLog();
      EXPECT_EQ(events, expected);
    }
  }
}

TEST_F(QueueOperationsTest, FetchAndPurgeReadThroughTheirIndexes) {
  // Without them, the purge after every update reads the whole table and a
  // fetch reads every row under a lease ahead of the first pending one.
  struct Row {
    const char* statement;
    const char* index;
  } rows[] = {{schema::kSelectPending, "qel_analytics_lease"},
              {schema::kPurgeFailed, "qel_analytics_purge"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.statement);
    std::string plan;
    // The fourth column of EXPLAIN QUERY PLAN is the readable step. The statement is only planned,
    // not run, so its parameters can stay unbound.
    for (const auto& step : raw->rows(std::string("EXPLAIN QUERY PLAN ") + row.statement)) {
      plan += step[3] + "\n";
    }
    // SQLite says SCAN for a walk over all rows, even one along an index, and SEARCH for a lookup
    // by key. Naming the index alone would not be enough, so both conditions are checked.
    EXPECT_THAT(plan, Not(HasSubstr("SCAN qel_analytics"))) << plan;
    EXPECT_THAT(plan, HasSubstr("INDEX " + std::string(row.index))) << plan;
  }
}

TEST_F(QueueOperationsTest, FetchAddsToTheCallersMap) {
  queueMany(2);
  // Key 1 collides with the first queued row and is overwritten; key 99 matches no row and stays.
  Events events{{1, "old text"}, {99, "other entry"}};
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_EQ(events, (Events{{1, "{\"n\":0}"}, {2, "{\"n\":1}"}, {99, "other entry"}}));
}

TEST_F(QueueOperationsTest, EmptyFetchEndsItsTransaction) {
  Events events{{7, "kept"}};
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_EQ(events, (Events{{7, "kept"}}));
  EXPECT_EQ(countLines("INFO", "Got 0 pending analytics events, processing"), 1);
  EXPECT_EQ(countLines("INFO", "fetchEvents Completed"), 1);
  // A transaction left open would make this BEGIN fail.
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_EQ(countLines("ERROR", "Failed to SQL_BEGIN_QUEUEFETCH with error 1"), 0)
      << describeLog();
  // The count through `raw` also proves the insert was committed: inside a transaction still open
  // it would read 0.
  ASSERT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics"), 1);
}

TEST_F(QueueOperationsTest, LimitOfZeroOrLessFetchesNothing) {
  // SQLite reads a negative LIMIT as no limit: every row would be leased.
  queueMany(3);
  // The last value is the smallest int. It is written as a subtraction because 2147483648 does not
  // fit an int, so negating it would give a wider type and a list of mixed types.
  for (int limit : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(limit);
    Events events;
    ASSERT_EQ(queue->fetchEvents(events, "Ingest", limit), 0);
    EXPECT_TRUE(events.empty());
  }
  // The call answers 0 like any empty fetch, so only the untouched `seentime` shows that no row
  // was leased unseen.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime = 0"), 3);
}

TEST_F(QueueOperationsTest, LargeFetchAndUpdateNeverHitSqliteLimits) {
  // An OR chain of 5000 terms passes SQLite's expression depth of 1000.
  ASSERT_EQ(raw->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "6000) INSERT INTO qel_analytics (analytics_type, data, datetime, client) "
                      "SELECT 'Ingest', 'e' || i, ' t', 'c' FROM n"),
            SQLITE_OK);
  Events events;
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 5000), 0) << describeLog();
  EXPECT_EQ(events.size(), 5000u);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime > 0"), 5000);
  // Takes 5000 indexes in a single call; rows 5001 to 6000 were never fetched and must be what
  // remains.
  ASSERT_EQ(queue->updateEventStatus(KeysOf(events), true), 0);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics"), 1000);
  EXPECT_EQ(raw->number("SELECT min(`index`) FROM qel_analytics"), 5001);
}

TEST_F(QueueOperationsTest, IndexesAre64Bit) {
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1, a believable index, and the mistake
  // would not stand out by itself.
  ASSERT_EQ(raw->exec("INSERT INTO qel_analytics (`index`, analytics_type, data) VALUES "
                      "(4294967297, 'Ingest', 'big')"),
            SQLITE_OK);
  Events events;
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_THAT(KeysOf(events), ElementsAre(4294967297));
  ASSERT_EQ(queue->updateEventStatus({4294967297}, false), 0);
  EXPECT_EQ(raw->scalar("SELECT failure_count FROM qel_analytics"), "1");
  // An index that wrapped to 32 bits would have been 1: another row.
  ASSERT_EQ(queue->queueEvent("{}", "Ingest", "host"), 0);
  EXPECT_EQ(raw->scalar("SELECT max(`index`) FROM qel_analytics"), "4294967298");
}

TEST_F(QueueOperationsTest, UpdateDeletesOrCountsExactlyTheGivenRows) {
  queueMany(5);
  Events events;
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  // Rows 1, 3 and 5 carry the same lease as 2 and 4, so what decides is the list of indexes and
  // not the lease.
  ASSERT_EQ(queue->updateEventStatus({2, 4}, true), 0);
  EXPECT_EQ(raw->rows("SELECT `index` FROM qel_analytics"),
            (std::vector<std::vector<std::string>>{{"1"}, {"3"}, {"5"}}));
  EXPECT_EQ(countLines("INFO", "Updating event status of 2 events as success"), 1);
  EXPECT_EQ(countLines("TRACE", "Updated 2 event successfully"), 1);

  // Moves the clock so that a rewritten lease would show. After the failures `seentime` is still
  // the first fetch's time: a failed event waits for its lease to run out before it is handed out
  // again.
  setNow(kStartSeconds + 30);
  // A repeated index counts one failure, as its repeated term always did.
  ASSERT_EQ(queue->updateEventStatus({3, 3, 5}, false), 0);
  EXPECT_EQ(raw->rows("SELECT `index`, failure_count, seentime FROM qel_analytics"),
            (std::vector<std::vector<std::string>>{
                {"1", "0", std::to_string(kStartSeconds)},
                {"3", "1", std::to_string(kStartSeconds)},
                {"5", "1", std::to_string(kStartSeconds)}}));
  // The log counts the indexes passed in, 3 with the repeated one, although only two rows changed.
  EXPECT_EQ(countLines("INFO", "Updating event status of 3 events as failed"), 1);
  EXPECT_EQ(countLines("INFO", "updateEventStatus Completed"), 2);
}

TEST_F(QueueOperationsTest, PurgeRemovesRowsThatFailedMoreThan50Times) {
  // The rows get indexes 1 to 4 in this order, and the update below names them by number.
  ASSERT_EQ(raw->exec("INSERT INTO qel_analytics (analytics_type, data, client, failure_count) "
                      "VALUES ('Ingest', 'at 50, fails again', 'a', 50), "
                      "('Ingest', 'at 50, not updated', 'a', 50), "
                      "('Other', 'another type at 51', 'b', 51), "
                      "('Ingest', 'at 49', 'a', 49)"),
            SQLITE_OK);
  // Failures are counted first and the purge follows, so row 1 goes from 50 to 51 and is removed,
  // while row 4 goes from 49 to 50 and stays. Row 2 stays at 50. Row 3 is removed at 51 though it
  // was not named and is of another type: the purge covers the whole table.
  ASSERT_EQ(queue->updateEventStatus({1, 4}, false), 0);
  EXPECT_EQ(raw->rows("SELECT data, failure_count FROM qel_analytics ORDER BY `index`"),
            (std::vector<std::vector<std::string>>{{"at 50, not updated", "50"}, {"at 49", "50"}}));
  EXPECT_EQ(countLines("TRACE", "Deleted 2 failed events event successfully"), 1) << describeLog();
}

TEST_F(QueueOperationsTest, EmptyUpdateAnswers2AndRunsNothing) {
  // A row already past the limit of 50 serves as a probe: any purge would remove it.
  ASSERT_EQ(raw->exec("INSERT INTO qel_analytics (analytics_type, data, failure_count) VALUES "
                      "('Ingest', 'x', 51)"),
            SQLITE_OK);
  EXPECT_EQ(queue->updateEventStatus({}, true), 2);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics"), 1);  // no purge either
  EXPECT_EQ(countLines("INFO", "Updating event status of 0 events as success"), 1);
  EXPECT_EQ(countLines("INFO", "updateEventStatus Completed"), 1);
}

TEST_F(QueueOperationsTest, FailuresLogTheTemplateNeverTheValues) {
  // Rows hold serial numbers and identifiers; the log file is readable by all.
  ASSERT_EQ(raw->exec("DROP TABLE qel_analytics"), SQLITE_OK);
  EXPECT_EQ(queue->queueEvent("{\"serial\":\"SN-4711-SECRET\"}", "Ingest", "host"), 1);
  EXPECT_EQ(countLines("ERROR", "Unable to queue analytics event for client host, error occured 1"),
            1);
  EXPECT_THAT(describeLog(), HasSubstr("Sql Query Failed INSERT INTO `qel_analytics`"));
  // The log shows the placeholders, so the values bound to them stay out of it.
  EXPECT_THAT(describeLog(), HasSubstr("VALUES (?, ?, ?, ?)."));
  EXPECT_THAT(describeLog(), Not(HasSubstr("SN-4711-SECRET")));

  Events events;
  EXPECT_EQ(queue->fetchEvents(events, "Ingest", 25), 1);
  EXPECT_EQ(countLines("ERROR", "Failed in fetching pending events, Error 1"), 1);
  // The failed fetch rolled back: the next one can begin.
  EXPECT_EQ(queue->fetchEvents(events, "Ingest", 25), 1);
  EXPECT_EQ(countLines("ERROR", "Failed to SQL_BEGIN_QUEUEFETCH with error 1"), 0)
      << describeLog();
}

TEST_F(QueueOperationsTest, BusyQueueKeepsTheLeaseUntouched) {
  queueMany(3);
  RawDb other(queueFile());
  // Takes the write lock at once without changing anything, so the handler can start no write
  // until the COMMIT.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  Events events;
  // 8 is the handler's own answer for a busy queue; SQLite's busy code is 5.
  EXPECT_EQ(queue->fetchEvents(events, "Ingest", 25), 8);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(queue->queueEvent("{}", "Ingest", "host"), 8);
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  // The failed attempts left no lease behind and added no row, so all three events can be fetched
  // straight away.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime = 0"), 3);
  ASSERT_EQ(queue->fetchEvents(events, "Ingest", 25), 0);
  EXPECT_EQ(events.size(), 3u);
}

// Counts the commits of a connection while it lives.
class CommitCounter {
 public:
  // SQLite keeps one commit hook per connection, so this replaces any other, and two counters on
  // the same connection would not both count. Commits made through other connections are not seen.
  explicit CommitCounter(sqlite3* db) : db_(db) { sqlite3_commit_hook(db_, &Count, this); }
  // The connection outlives the counter; a hook left in place would be called with a pointer to a
  // destroyed object.
  ~CommitCounter() { sqlite3_commit_hook(db_, nullptr, nullptr); }
  // The hook holds the address of this one object: a copy would count nothing, and its destructor
  // would remove the original's hook.
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;
  int commits() const { return commits_; }

 private:
  static int Count(void* self) {
    ++static_cast<CommitCounter*>(self)->commits_;
    // Any other value would make SQLite turn the commit into a rollback.
    return 0;
  }
  // Borrowed, not owned; it must stay open for as long as the counter lives.
  sqlite3* db_;
  int commits_ = 0;
};

// A delivery run's step: the posted batch's outcome, the purge and the next
// batch's lease in one commit (separately, the update and the fetch commit
// at least once each), and the rows after the next batch read, not leased.
TEST_F(QueueOperationsTest, StepRecordsTheOutcomeAndLeasesTheNextBatchInOneCommit) {
  struct Row {
    const char* what;
    bool success;
    std::vector<std::vector<std::string>> postedAfter;  // index, failure_count
  } rows[] = {
      {"delivered: the rows go", true, {}},
      {"not delivered: one more failure each", false, {{"1", "1"}, {"2", "1"}, {"3", "1"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Clearing sqlite_sequence restarts the indexes at 1, so both passes can expect the same
    // numbers.
    ASSERT_EQ(raw->exec("DELETE FROM qel_analytics; DELETE FROM sqlite_sequence"), SQLITE_OK);
    setNow(kStartSeconds);
    queueMany(10);
    // Becomes row 11, already past the failure limit, and shows that the step purges as well.
    ASSERT_EQ(raw->exec("INSERT INTO qel_analytics (analytics_type, data, failure_count) VALUES "
                        "('Other', 'failed too often', 51)"),
              SQLITE_OK);
    Events posted;
    ASSERT_EQ(queue->fetchEvents(posted, "Ingest", 3), 0);
    ASSERT_EQ(KeysOf(posted), Range(1, 3));

    // Five seconds later, so the step's lease can be told from the first fetch's. Rows 1 to 3 are
    // still leased then, which is why the next batch starts at 4 even when their delivery failed.
    setNow(kStartSeconds + 5);
    LeasedBatch batch;
    {
      // Must hook the handler's connection, as `raw` would see none of its commits. The block
      // takes the hook off again before the checks.
      CommitCounter counter(queue->connection());
      ASSERT_EQ(
          queue->updateStatusAndFetchEvents(KeysOf(posted), row.success, "Ingest", 3, 3, batch), 0)
          << describeLog();
      EXPECT_EQ(counter.commits(), 1);
    }
    EXPECT_EQ(batch.leaseTime, kStartSeconds + 5);
    EXPECT_EQ(batch.events, (Events{{4, "{\"n\":3}"}, {5, "{\"n\":4}"}, {6, "{\"n\":5}"}}));
    EXPECT_EQ(batch.following, (Events{{7, "{\"n\":6}"}, {8, "{\"n\":7}"}, {9, "{\"n\":8}"}}));
    EXPECT_GE(batch.dataVersion, 0);
    EXPECT_EQ(raw->rows("SELECT `index`, failure_count FROM qel_analytics WHERE `index` <= 3"),
              row.postedAfter);
    EXPECT_EQ(raw->rows("SELECT `index` FROM qel_analytics WHERE seentime = " +
                        std::to_string(kStartSeconds + 5)),
              (std::vector<std::vector<std::string>>{{"4"}, {"5"}, {"6"}}));
    // Rows 7 to 10: row 11 was purged, and rows 7 to 9 were returned in `following` without being
    // stamped.
    EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE `index` > 6 AND seentime = 0"),
              4)
        << "the rows after the batch are only read";
    EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE failure_count > 50"), 0);
  }
  EXPECT_EQ(countLines("INFO", "Updating event status of 3 events as success"), 1);
  // Two passes with two fetches each, the plain one and the one inside the step.
  EXPECT_EQ(countLines("INFO", "Got 3 pending analytics events, processing"), 4);
  EXPECT_EQ(countLines("INFO", "updateStatusAndFetchEvents Completed"), 2);

  // Nothing is read beyond the batch unless asked for; a limit of 0 leases
  // nothing and still records the outcome.
  LeasedBatch batch;
  // Goes on from the second pass, where rows 1 to 3 remain with one failure each and rows 4 to 6
  // are leased.
  ASSERT_EQ(queue->updateStatusAndFetchEvents({4, 5, 6}, true, "Ingest", 2, 0, batch), 0);
  EXPECT_EQ(KeysOf(batch.events), Range(7, 8));
  EXPECT_TRUE(batch.following.empty());
  ASSERT_EQ(queue->updateStatusAndFetchEvents({7, 8}, true, "Ingest", 0, 3, batch), 0);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_TRUE(batch.following.empty());
  // Rows 1 to 3 are left. They are also the only ones still stamped, since 4 to 8 were delivered
  // and 9 and 10 never leased.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE `index` <= 8"), 3);
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime > 0"), 3);
}

// Without the one transaction, a step whose lease cannot be written would
// still have deleted the posted rows (or a busy queue would have half run
// it); the run's fallback then records the outcome once more.
TEST_F(QueueOperationsTest, AStepThatFailsChangesNothing) {
  queueMany(10);
  Events posted;
  ASSERT_EQ(queue->fetchEvents(posted, "Ingest", 3), 0);
  // Every column is captured, so a changed failure count or lease would show as much as a missing
  // row.
  const auto before = raw->rows("SELECT * FROM qel_analytics ORDER BY `index`");
  struct Row {
    const char* what;
    // Both triggers use RAISE(ABORT), which undoes the failing statement but leaves the
    // transaction open, so the deletes made earlier in the step vanish only if the step rolls
    // back. Their WHEN clauses let those deletes through: the first reacts only to a lease being
    // written, the second only to rows past 50 failures.
    std::string arrange;  // on a connection of its own
    std::string undo;
    std::int32_t code;
  } rows[] = {
      {"the lease cannot be written",
       "CREATE TRIGGER no_lease BEFORE UPDATE OF seentime ON qel_analytics WHEN NEW.seentime > 0 "
       "BEGIN SELECT RAISE(ABORT, 'no lease'); END",
       "DROP TRIGGER no_lease", 7},
      {"the purge fails",
       "CREATE TRIGGER no_purge BEFORE DELETE ON qel_analytics WHEN OLD.failure_count > 50 "
       "BEGIN SELECT RAISE(ABORT, 'no purge'); END; "
       "INSERT INTO qel_analytics (analytics_type, data, failure_count) VALUES ('Other', 'x', 51)",
       "DROP TRIGGER no_purge; DELETE FROM qel_analytics WHERE failure_count > 50", 7},
      {"no index", "", "", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(raw->exec(row.arrange), SQLITE_OK);
    // Recognisable values in every field, so that a failing step which clears or partly fills the
    // caller's batch is noticed.
    LeasedBatch batch{{{99, "kept"}}, {{98, "kept"}}, 7, 8};
    // The case with code 2 passes an empty list; the others report the three posted rows.
    const std::vector<std::int64_t> indexes =
        row.code == 2 ? std::vector<std::int64_t>{} : KeysOf(posted);
    EXPECT_EQ(queue->updateStatusAndFetchEvents(indexes, true, "Ingest", 3, 3, batch), row.code)
        << describeLog();
    EXPECT_EQ(batch.events, (Events{{99, "kept"}}));
    EXPECT_EQ(batch.following, (Events{{98, "kept"}}));
    EXPECT_EQ(batch.leaseTime, 7);
    EXPECT_EQ(batch.dataVersion, 8);
    // The arrangement is undone before comparing, because the snapshot was taken without the
    // trigger or the extra row.
    ASSERT_EQ(raw->exec(row.undo), SQLITE_OK);
    EXPECT_EQ(raw->rows("SELECT * FROM qel_analytics ORDER BY `index`"), before);
    // A transaction left open would make this one fail.
    ASSERT_EQ(queue->queueEvent("{}", "Other", "host"), 0);
    // Takes the probe event out again, so the snapshot also holds for the next case.
    ASSERT_EQ(raw->exec("DELETE FROM qel_analytics WHERE analytics_type = 'Other'"), SQLITE_OK);
  }

  // Busy: another process holds the write lock past the runner's retries.
  RawDb other(queueFile());
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  LeasedBatch batch;
  // The lock is met here instead of a trigger, and again neither the posted rows nor the batch may
  // change.
  EXPECT_EQ(queue->updateStatusAndFetchEvents(KeysOf(posted), true, "Ingest", 3, 3, batch), 8);
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_EQ(raw->rows("SELECT * FROM qel_analytics ORDER BY `index`"), before);
}

// The two tests a run makes of a batch fetched ahead: a row is still the
// run's while its `seentime` is the lease the step wrote and that lease has
// not run out; only such rows are kept for the post, or given back.
class QueueLeaseTest : public QueueOperationsTest {
 protected:
  // Leaves a known state: row 1 delivered and gone, rows 2 to 6 leased at kStartSeconds, row 7
  // pending.
  void SetUp() override {
    QueueOperationsTest::SetUp();
    queueMany(7);
    Events posted;
    ASSERT_EQ(queue->fetchEvents(posted, "Ingest", 1), 0);
    ASSERT_EQ(queue->updateStatusAndFetchEvents(KeysOf(posted), true, "Ingest", 5, 0, batch), 0);
    ASSERT_EQ(KeysOf(batch.events), Range(2, 6));
    ASSERT_EQ(batch.leaseTime, kStartSeconds);
  }
  // Another process meanwhile: row 3 leased again (its lease ran out and was
  // taken), row 4 delivered.
  void takeTwoRows() {
    // Can be called repeatedly: a second call sets the same time again and finds no row 4 to
    // delete.
    ASSERT_EQ(raw->exec("UPDATE qel_analytics SET seentime = " +
                        std::to_string(kStartSeconds + 700) + " WHERE `index` = 3"),
              SQLITE_OK);
    ASSERT_EQ(raw->exec("DELETE FROM qel_analytics WHERE `index` = 4"), SQLITE_OK);
  }

  LeasedBatch batch;
};

TEST_F(QueueLeaseTest, RetainKeepsTheRowsStillUnderTheLease) {
  // The order matters, since what takeTwoRows() does is not undone: the case where nobody else
  // wrote must come first. The lease holds through +600 and has run out at +601. The last case
  // shows that the stamp must equal the lease time exactly, one second off keeps nothing.
  struct Row {
    const char* what;
    bool othersWrote;
    std::int64_t now;
    std::int64_t leaseTime;
    std::vector<std::int64_t> kept;
  } rows[] = {
      {"nobody else wrote", false, kStartSeconds + 10, kStartSeconds, {2, 3, 4, 5, 6}},
      {"within the lease", true, kStartSeconds + 10, kStartSeconds, {2, 5, 6}},
      {"its last second", true, kStartSeconds + 600, kStartSeconds, {2, 5, 6}},
      {"run out", true, kStartSeconds + 601, kStartSeconds, {}},
      {"another lease time", true, kStartSeconds + 10, kStartSeconds - 1, {}},
  };
  // retainLeasedEvents() cuts down the batch it is given, so each case starts from this full copy.
  const LeasedBatch leased = batch;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.othersWrote) takeTwoRows();
    setNow(row.now);
    LeasedBatch tested = leased;
    tested.leaseTime = row.leaseTime;
    ASSERT_EQ(queue->retainLeasedEvents(tested), 0) << describeLog();
    EXPECT_EQ(KeysOf(tested.events), row.kept);
    for (const auto& [index, text] : tested.events) EXPECT_EQ(text, leased.events.at(index));
  }
  LeasedBatch none;
  // A batch without events is a success here, unlike the empty list given to releaseEvents(),
  // which answers 2.
  EXPECT_EQ(queue->retainLeasedEvents(none), 0);
  // Nothing was written.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime = " +
                        std::to_string(kStartSeconds)),
            3);
}

TEST_F(QueueLeaseTest, ReleaseGivesBackOnlyTheRowsStillUnderTheLease) {
  takeTwoRows();
  setNow(kStartSeconds + 10);
  // Names rows 2 to 6, but row 3 carries someone else's lease and must keep it, and row 4 is gone.
  // Row 7 shows 0 because it was never leased.
  ASSERT_EQ(queue->releaseEvents(KeysOf(batch.events), batch.leaseTime), 0) << describeLog();
  EXPECT_EQ(raw->rows("SELECT `index`, seentime FROM qel_analytics ORDER BY `index`"),
            (std::vector<std::vector<std::string>>{{"2", "0"},
                                                   {"3", std::to_string(kStartSeconds + 700)},
                                                   {"5", "0"},
                                                   {"6", "0"},
                                                   {"7", "0"}}));
  // Pending again at once, not after the lease.
  Events again;
  // Still at +10, long before the first lease would have run out, so rows 2, 5 and 6 can only come
  // back because they were released.
  ASSERT_EQ(queue->fetchEvents(again, "Ingest", 25), 0);
  EXPECT_EQ(KeysOf(again), (std::vector<std::int64_t>{2, 5, 6, 7}));

  EXPECT_EQ(queue->releaseEvents({}, kStartSeconds), 2);
  // The fetch above leased all four pending rows, so a release that took the empty list to mean
  // every row would show up as zeros here.
  EXPECT_EQ(raw->number("SELECT count(*) FROM qel_analytics WHERE seentime = 0"), 0);
}

}  // namespace
