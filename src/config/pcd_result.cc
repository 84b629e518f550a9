#include "config/pcd_result.h"

#include <sqlite3.h>

namespace tavi::config {

int PCDResultFromSQLite(int sqliteResult) {
  switch (sqliteResult) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ToCode(PCDResult::kSuccess);
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return ToCode(PCDResult::kPermission);
    case SQLITE_BUSY:
      return ToCode(PCDResult::kBusy);
    case SQLITE_NOMEM:
      return ToCode(PCDResult::kNoMemory);
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
      return ToCode(PCDResult::kIOError);
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return ToCode(PCDResult::kNoRow);
    case SQLITE_CONSTRAINT:
      return ToCode(PCDResult::kConstraint);
    // SQLITE_ERROR lands here, and so would an extended code: 517 (SQLITE_BUSY_SNAPSHOT) would
    // give 12, not 14.
    default:
      return ToCode(PCDResult::kOtherSQLite);
  }
}

}  // namespace tavi::config
