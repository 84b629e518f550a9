// The one map from SQLite's results onto the PCD layer's codes.
#include "config/pcd_result.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

using tavi::config::PCDResultFromSQLite;

namespace {

// Every row states the expected answer as a plain number, so renumbering the layer's codes fails
// here as well as changing the map. SQLITE_ROW and SQLITE_DONE count as success alongside
// SQLITE_OK.
TEST(PCDResultTest, MapsEverySQLiteResult) {
  struct Row {
    int sqlite;
    int code;
  };
  // SQLITE_BUSY has a code of its own, 14, while SQLITE_LOCKED falls to 12. The last two rows, -1
  // and 102, lie outside SQLite's primary results, which end at 101.
  const Row rows[] = {
      {SQLITE_OK, 0},
      {SQLITE_ROW, 0},
      {SQLITE_DONE, 0},
      {SQLITE_PERM, 11},
      {SQLITE_READONLY, 11},
      {SQLITE_CANTOPEN, 11},
      {SQLITE_AUTH, 11},
      {SQLITE_BUSY, 14},
      {SQLITE_NOMEM, 3},
      {SQLITE_IOERR, 4},
      {SQLITE_CORRUPT, 4},
      {SQLITE_FULL, 4},
      {SQLITE_NOTADB, 4},
      {SQLITE_NOTFOUND, 8},
      {SQLITE_EMPTY, 8},
      {SQLITE_CONSTRAINT, 6},
      // Everything else is "other".
      {SQLITE_ERROR, 12},
      {SQLITE_INTERNAL, 12},
      {SQLITE_ABORT, 12},
      {SQLITE_LOCKED, 12},
      {SQLITE_INTERRUPT, 12},
      {SQLITE_PROTOCOL, 12},
      {SQLITE_SCHEMA, 12},
      {SQLITE_TOOBIG, 12},
      {SQLITE_MISMATCH, 12},
      {SQLITE_MISUSE, 12},
      {SQLITE_NOLFS, 12},
      {SQLITE_FORMAT, 12},
      {SQLITE_RANGE, 12},
      {SQLITE_NOTICE, 12},
      {SQLITE_WARNING, 12},
      {-1, 12},
      {102, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("SQLite result " + std::to_string(row.sqlite));
    EXPECT_EQ(PCDResultFromSQLite(row.sqlite), row.code);
  }
}

}  // namespace
