#include "analytics/queue_result.h"

#include <sqlite3.h>

namespace velmo::qel::analytics {

std::int32_t QueueResultFromSqlite(int sqliteResult) {
  int primary = sqliteResult;
  // Extended codes keep the primary code (1..28) in their low byte; any other
  // large value is no SQLite result at all (so 356 is not taken as 100).
  if (sqliteResult > 0xff && (sqliteResult & 0xff) >= SQLITE_ERROR &&
      (sqliteResult & 0xff) <= SQLITE_WARNING) {
    primary = sqliteResult & 0xff;
  }
  switch (primary) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ToCode(QueueResult::kSuccess);
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return ToCode(QueueResult::kAccessDenied);
    case SQLITE_BUSY:
      return ToCode(QueueResult::kBusy);
    case SQLITE_NOMEM:
      return ToCode(QueueResult::kOutOfMemory);
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return ToCode(QueueResult::kIoError);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ToCode(QueueResult::kCorrupt);
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return ToCode(QueueResult::kNotFound);
    case SQLITE_CONSTRAINT:
      return ToCode(QueueResult::kConstraint);
    default:
      return ToCode(QueueResult::kFailure);
  }
}

}  // namespace velmo::qel::analytics
