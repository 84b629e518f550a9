/*
 * Drives RunStatement against a real SQLite file through two connections: `subject` runs the
 * statement under test, while `other` holds locks that make it busy. The wait between tries is
 * replaced by CountingSleeper, which counts and returns at once. A test can set gOnSleep to
 * release the lock at a chosen sleep and so decide which try succeeds. Results are then checked
 * through the returned code, the collected rows, the table's contents and the log lines.
 */
#include "analytics/statement_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analytics/support/queue_fixture.h"

namespace {

using namespace velmo::qel::analytics;
using queue_test::RawDb;

// The runner's sleeps, counted; a test may act on the Nth one.
int gSleeps = 0;
// Kept at namespace scope because the sleeper receives nothing but the milliseconds and so has no
// way to reach the fixture.
std::function<void(int)> gOnSleep;
// The count goes up before the hook runs, so the hook sees 1 during the first sleep.
void CountingSleeper(std::int64_t milliseconds) {
  EXPECT_EQ(milliseconds, 500);
  ++gSleeps;
  if (gOnSleep) gOnSleep(gSleeps);
}

// Has the shape of a sqlite3_exec callback, where a return of 0 means carry on. Columns are joined
// with "|" and NULL is spelled out: the values a and NULL become "a|<null>".
int CollectRows(void* target, int columns, char** values, char**) {
  auto* rows = static_cast<std::vector<std::string>*>(target);
  std::string row;
  for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "<null>");
  rows->push_back(row);
  return 0;
}

class StatementRunnerTest : public queue_test::QueueFixture {
 protected:
  // The counter and the hook outlive a test, so they are reset here. Both connections must open
  // the same file, or a lock taken by one would not hinder the other.
  void SetUp() override {
    QueueFixture::SetUp();
    gSleeps = 0;
    gOnSleep = nullptr;
    file = root.at("runner.db");
    subject = std::make_unique<RawDb>(file);
    other = std::make_unique<RawDb>(file);
    ASSERT_EQ(subject->exec("CREATE TABLE t (v TEXT)"), SQLITE_OK);
  }
  // A hook captures the test object by reference and must not survive it.
  void TearDown() override {
    gOnSleep = nullptr;
    QueueFixture::TearDown();
  }

  // Without `rows` no callback is passed and result rows are not collected. With it, rows are
  // appended to what the vector already holds.
  std::int32_t run(const char* sql, std::span<const SqlParameter> parameters = {},
                   std::vector<std::string>* rows = nullptr) {
    return RunStatement(StatementRun{.connection = subject->get(),
                                     .sql = sql,
                                     .runnerName = "testRunner",
                                     .parameters = parameters,
                                     .callback = rows ? CollectRows : nullptr,
                                     .target = rows,
                                     .sleeper = CountingSleeper});
  }

  std::string file;
  std::unique_ptr<RawDb> subject;  // no busy timeout: a lock answers busy at once
  std::unique_ptr<RawDb> other;
};

// The exclusive lock makes the insert fail with SQLITE_BUSY, which is the 5 in the log line; the
// caller gets the queue's code 8 instead.
TEST_F(StatementRunnerTest, BusySixTimesIsTriedSixTimesThenAnswersBusy) {
  ASSERT_EQ(other->exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  const SqlParameter parameters[] = {std::string_view("serial-XY-123")};
  EXPECT_EQ(run("INSERT INTO t (v) VALUES (?)", parameters), 8);
  EXPECT_EQ(gSleeps, 6);  // the sixth busy try sleeps too
  // The lock has to go before the count below: `subject` has no busy timeout, so its read would
  // fail too.
  other->exec("COMMIT");
  EXPECT_EQ(subject->number("SELECT count(*) FROM t"), 0);
  // The two lines name the template, never the value bound into it.
  EXPECT_EQ(countLines("ERROR", "Sql Query Failed INSERT INTO t (v) VALUES (?)."), 1)
      << describeLog();
  EXPECT_THAT(describeLog(), ::testing::Not(::testing::HasSubstr("serial-XY-123")));
  EXPECT_THAT(describeLog(),
              ::testing::HasSubstr("Error could not executeGeneralSQLQuery. error :5 errorMsg: "));
}

// Tries one to three find the lock. The hook commits during the third sleep, so the fourth try
// inserts the row.
TEST_F(StatementRunnerTest, SucceedsOnTheFourthTryWithoutALine) {
  ASSERT_EQ(other->exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  gOnSleep = [&](int sleeps) {
    if (sleeps == 3) other->exec("COMMIT");
  };
  const SqlParameter parameters[] = {std::string_view("x")};
  EXPECT_EQ(run("INSERT INTO t (v) VALUES (?)", parameters), 0);
  EXPECT_EQ(gSleeps, 3);
  EXPECT_EQ(subject->number("SELECT count(*) FROM t"), 1);
  EXPECT_TRUE(logLines().empty()) << describeLog();
}

TEST_F(StatementRunnerTest, RowsOfAFailedTryAreDropped) {
  // The select yields its row on every try; the insert after it is busy
  // twice. Without dropping, the caller would see the row three times.
  ASSERT_EQ(subject->exec("INSERT INTO t (v) VALUES ('kept')"), SQLITE_OK);
  // IMMEDIATE blocks other writers but still lets them read, so the select succeeds while the
  // insert is busy. EXCLUSIVE would stop the select as well, and no row would be there to drop.
  ASSERT_EQ(other->exec("BEGIN IMMEDIATE"), SQLITE_OK);
  gOnSleep = [&](int sleeps) {
    if (sleeps == 2) other->exec("COMMIT");
  };
  std::vector<std::string> rows;
  EXPECT_EQ(run("SELECT v FROM t; INSERT INTO t (v) VALUES ('new')", {}, &rows), 0);
  EXPECT_EQ(gSleeps, 2);
  EXPECT_THAT(rows, ::testing::ElementsAre("kept"));
}

TEST_F(StatementRunnerTest, OutsideTextIsBoundNeverParsed) {
  const char* texts[] = {"it's", "\"quoted\"", "a; DROP TABLE t; --", "'); DELETE FROM t; --",
                         "", "line\nbreak", "tab\there"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const SqlParameter parameters[] = {std::string_view(text)};
    ASSERT_EQ(run("INSERT INTO t (v) VALUES (?)", parameters), 0);
    std::vector<std::string> rows;
    // last_insert_rowid() belongs to the connection, so this works because both statements run on
    // `subject`.
    ASSERT_EQ(run("SELECT v FROM t WHERE rowid = last_insert_rowid()", {}, &rows), 0);
    EXPECT_THAT(rows, ::testing::ElementsAre(text));
  }
  // One row for each of the seven texts: had any text run as SQL, the table would be gone or rows
  // would be missing.
  EXPECT_EQ(subject->number("SELECT count(*) FROM t"), 7);
}

TEST_F(StatementRunnerTest, NumbersBindAs64BitIntegers) {
  // A TEXT column would turn the number into text and typeof would no longer show how it was
  // bound. The value 4294967297 is 2^32 + 1, so a cut to 32 bits would show up as 1.
  ASSERT_EQ(subject->exec("CREATE TABLE n (v)"), SQLITE_OK);  // no affinity
  const SqlParameter parameters[] = {std::int64_t{4294967297}};
  ASSERT_EQ(run("INSERT INTO n (v) VALUES (?)", parameters), 0);
  EXPECT_EQ(subject->scalar("SELECT typeof(v) || ':' || v FROM n"), "integer:4294967297");
}

TEST_F(StatementRunnerTest, FailuresAnswerTheirCodes) {
  const SqlParameter one[] = {std::string_view("a")};
  const SqlParameter two[] = {std::string_view("a"), std::string_view("b")};
  struct Row {
    const char* what;
    const char* sql;
    std::span<const SqlParameter> parameters;
    int code;
  } rows[] = {
      {"syntax error", "INSERT INTO", {}, 1},
      {"missing table", "SELECT * FROM nowhere", {}, 1},
      {"too few parameters", "INSERT INTO t (v) VALUES (?)", {}, 1},
      {"too many parameters", "INSERT INTO t (v) VALUES (?)", two, 1},
      {"constraint", "INSERT INTO u (k) VALUES (?)", one, 7},
  };
  // The value 'a' is already in u, so the last row's insert of the same value breaks UNIQUE and
  // answers 7.
  ASSERT_EQ(subject->exec("CREATE TABLE u (k TEXT NOT NULL UNIQUE); INSERT INTO u VALUES ('a')"),
            SQLITE_OK);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(run(row.sql, row.parameters), row.code);
  }
  // A wrong number of parameters must be refused before anything is written. The missing sleeps
  // show that these failures are not retried, unlike a busy file.
  EXPECT_EQ(subject->number("SELECT count(*) FROM t"), 0);
  EXPECT_EQ(gSleeps, 0);
}

// The two calls use different runner names so that each log line can be counted on its own.
TEST_F(StatementRunnerTest, NoConnectionOrStatementAnswers10) {
  EXPECT_EQ(RunStatement(StatementRun{.connection = nullptr, .sql = "SELECT 1",
                                      .runnerName = "executeSQLForStringVal"}),
            10);
  EXPECT_EQ(RunStatement(StatementRun{.connection = subject->get(), .sql = nullptr,
                                      .runnerName = "executeSQLForDataList"}),
            10);
  EXPECT_EQ(countLines("ERROR", "executeSQLForStringVal called without ref"), 1);
  EXPECT_EQ(countLines("ERROR", "executeSQLForDataList called without ref"), 1);
}

}  // namespace
