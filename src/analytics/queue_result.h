// Result codes of the event queue (DatabaseHandler and its operations), and
// the one mapping from SQLite results onto them. Pure; any thread.
#pragma once

#include <cstdint>

namespace velmo::qel::analytics {

enum class [[nodiscard]] QueueResult : std::int32_t {
  Success = 0,
  Failure = 1,           // any SQLite failure not listed; no parent folder
  NoIndexes = 2,         // updateEventStatus given no index
  IoError = 3,           // I/O error or disk full; the folder cannot be created
  OutOfMemory = 4,
  NotFound = 5,          // SQLite not found or empty
  AccessDenied = 6,      // permission, read-only, cannot open, not authorised
  Constraint = 7,
  Busy = 8,              // still busy after the runner's retries
  Corrupt = 9,           // corrupt or not a database
  NoConnection = 10,     // called without an open connection (or statement)
  EmptyPath = 12,        // createDbRef given an empty path
  NoUserFolder = 13,     // the console user's folder cannot be determined
};

constexpr std::int32_t ToCode(QueueResult result) { return static_cast<std::int32_t>(result); }

// SQLite's result (primary or extended) as a queue code. An extended code is
// taken as its primary code; every value that is not a known SQLite result,
// negative ones included, gives Failure (1).
[[nodiscard]] std::int32_t QueueResultFromSqlite(int sqliteResult);

}  // namespace velmo::qel::analytics
