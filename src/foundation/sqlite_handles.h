// Owners of SQLite objects: a prepared statement and a connection, each
// released with SQLite's own call when the owner goes. Header-only.
//
//   sqlite3_stmt* prepared = nullptr;
//   int rc = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
//   SqliteStatement statement(prepared);  // finalized on every path
//
// Where the answer of the release matters (a close that may fail, a
// finalize that reports the statement's last error), call it on release():
// `sqlite3_finalize(statement.release())`.
#pragma once

#include <sqlite3.h>

#include <memory>

struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// sqlite3_close_v2: a connection whose statements are still open is closed
// once they are finalized, never left open.
struct SqliteConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;

// Closes `connection` now with sqlite3_close and answers its code. A close
// SQLite refuses (a statement still open) leaves nothing open and forgotten:
// the connection passes to the owner's sqlite3_close_v2, which closes it once
// that statement is finalized. `connection` is empty afterwards either way;
// an empty one answers SQLITE_OK.
inline int CloseSqliteConnection(SqliteConnection& connection) {
  if (!connection) return SQLITE_OK;
  const int closed = sqlite3_close(connection.get());
  if (closed == SQLITE_OK) {
    (void)connection.release();  // closed already
  } else {
    connection.reset();
  }
  return closed;
}
