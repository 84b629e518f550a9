// Result codes of the event queue (DatabaseHandler and its operations), and
// the one mapping from SQLite results onto them. Pure; any thread.
#pragma once

#include <cstdint>

namespace velmo::qel::analytics {

enum class [[nodiscard]] QueueResult : std::int32_t {
  kSuccess = 0,
  kFailure = 1,        // any SQLite failure not listed; no parent folder
  kNoIndexes = 2,      // updateEventStatus given no index
  kIoError = 3,        // I/O error or disk full; the folder cannot be created
  kOutOfMemory = 4,
  kNotFound = 5,       // SQLite not found or empty
  kAccessDenied = 6,   // permission, read-only, cannot open, not authorised
  kConstraint = 7,
  kBusy = 8,           // still busy after the runner's retries
  kCorrupt = 9,        // corrupt or not a database
  kNoConnection = 10,  // called without an open connection (or statement)
  kEmptyPath = 12,     // createDbRef given an empty path
  kNoUserFolder = 13,  // the console user's folder cannot be determined
};

constexpr std::int32_t ToCode(QueueResult result) { return static_cast<std::int32_t>(result); }

// SQLite's result (primary or extended) as a queue code. An extended code is
// taken as its primary code; every value that is not a known SQLite result,
// negative ones included, gives kFailure (1).
[[nodiscard]] std::int32_t QueueResultFromSqlite(int sqliteResult);

}  // namespace velmo::qel::analytics
