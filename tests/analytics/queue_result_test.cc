/*
 * Runs a fixed table of SQLite result numbers through QueueResultFromSqlite and compares the
 * answers with the queue's own codes. The table covers plain results, numbers SQLite does not
 * define, negative values and extended codes. No database is opened, and the rows do not depend on
 * one another's order.
 */
#include "analytics/queue_result.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

using velmo::qel::analytics::QueueResultFromSqlite;

TEST(QueueResult, SqliteResultsMapOntoQueueCodes) {
  struct Row {
    int sqlite;
    int code;
  } rows[] = {
      {SQLITE_OK, 0}, {SQLITE_ROW, 0}, {SQLITE_DONE, 0},
      {SQLITE_PERM, 6}, {SQLITE_READONLY, 6}, {SQLITE_CANTOPEN, 6}, {SQLITE_AUTH, 6},
      {SQLITE_BUSY, 8}, {SQLITE_NOMEM, 4}, {SQLITE_IOERR, 3}, {SQLITE_FULL, 3},
      {SQLITE_CORRUPT, 9}, {SQLITE_NOTADB, 9}, {SQLITE_NOTFOUND, 5}, {SQLITE_EMPTY, 5},
      {SQLITE_CONSTRAINT, 7},
      // Everything else is a plain failure.
      {SQLITE_ERROR, 1}, {SQLITE_INTERNAL, 1}, {SQLITE_ABORT, 1}, {SQLITE_LOCKED, 1},
      {SQLITE_INTERRUPT, 1}, {SQLITE_PROTOCOL, 1}, {SQLITE_SCHEMA, 1}, {SQLITE_TOOBIG, 1},
      {SQLITE_MISMATCH, 1}, {SQLITE_MISUSE, 1}, {SQLITE_NOLFS, 1}, {SQLITE_FORMAT, 1},
      {SQLITE_RANGE, 1}, {SQLITE_NOTICE, 1}, {SQLITE_WARNING, 1}, {99, 1}, {102, 1}, {255, 1},
      {-1, 1}, {-5, 1}, {-2147483647 - 1, 1},
      // Extended codes count as their primary code.
      {SQLITE_IOERR_READ, 3}, {SQLITE_IOERR_FSYNC, 3}, {SQLITE_BUSY_RECOVERY, 8},
      {SQLITE_BUSY_SNAPSHOT, 8}, {SQLITE_CANTOPEN_SYMLINK, 6}, {SQLITE_READONLY_DBMOVED, 6},
      {SQLITE_CORRUPT_INDEX, 9}, {SQLITE_CONSTRAINT_UNIQUE, 7}, {SQLITE_LOCKED_SHAREDCACHE, 1},
      // Large values that only look extended are no success: their low byte
      // is no SQLite result (100 | 1 << 8, 0 | 1 << 8).
      {356, 1}, {357, 1}, {256, 1},
  };
  // An extended code holds its primary code in the low byte: SQLITE_IOERR_READ is 266, or 10 | 1
  // << 8, so it shares the 3 of SQLITE_IOERR (10).
  for (const auto& row : rows) {
    // Many rows expect the same code, so a failed comparison alone would not tell which SQLite
    // number caused it.
    SCOPED_TRACE("SQLite result " + std::to_string(row.sqlite));
    EXPECT_EQ(QueueResultFromSqlite(row.sqlite), row.code);
  }
}

}  // namespace
