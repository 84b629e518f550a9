// Result codes of the PCD database layer and the one map from SQLite's
// result codes onto them. The numbers are the layer's interface: the PCD
// service and its callers compare against them.
#pragma once

namespace tavi::config {

// Codes returned by every function of the PCD database layer.
enum class [[nodiscard]] PCDResult : int {
  kSuccess = 0,
  // Database not open, a path could not be built, a non-file entry stands at
  // the database's path, or a statement of a schema version failed.
  kFailed = 1,
  kNoMemory = 3,
  // I/O error, corrupt file, disk full, not a database; an entry on a folder
  // path is not a folder, or making a folder failed.
  kIOError = 4,
  kNoStatementList = 5,  // a schema version without a statement list
  kConstraint = 6,       // includes every abort raised by a schema trigger
  // No row; the master database is absent; a query on a closed database.
  kNoRow = 8,
  // Null handle or argument; a joined path over 1024 bytes; a folder name
  // too long; a negative schema version.
  kBadArgument = 10,
  // Permission, read-only, cannot open, authorization; making a folder denied
  // or attempted by an effective user that is not root.
  kPermission = 11,
  kOtherSQLite = 12,
  kNeedsNewerReader = 13,  // the file's compatibility version is above ours
  kBusy = 14,              // locked by another connection past the busy timeout
};

constexpr int ToCode(PCDResult result) { return static_cast<int>(result); }

// Maps a primary SQLite result code (the layer never switches extended codes
// on): 0, SQLITE_ROW and SQLITE_DONE are success. Pure; any thread.
[[nodiscard]] int PCDResultFromSQLite(int sqliteResult);

}  // namespace tavi::config
