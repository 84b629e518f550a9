// DatabaseHandler: the event queue "qelanalytics.db" of the console user
// (Application Support + "/Velmo/TAVI"), shared by every process of the
// family, and the process's one connection to it.
//
// Ownership: GetInstance() hands out the process's one instance and raises
// its reference count; every holder gives it back with ReleaseInstance(),
// and the last release closes the connection and destroys the instance (the
// holder's pointer is then set to null). Holders use the instance only
// between the two calls.
//
// Threads: every operation may be called from any thread. One process-wide
// mutex is held around each of them (and around the getter and the
// release), taken before the named semaphore: all threads share the one
// connection, so without it one thread's insert could join another's fetch
// transaction and be rolled back with it. Across processes the semaphores
// "/AnalyticsInstanceSemaphore" (getter, release) and
// "/AnalyticsQueueSemaphore" (the three queue operations), each with the
// queue user's uid after the name (queue_files.h), serialise the processes
// that share the queue; their waits are bounded (see scoped_semaphore_lock.h).
// A semaphore that another user owns, or that others may write, is not used
// (one error line per process says so): the operations then run under
// SQLite's own locks, so no other local user can make them wait.
//
// Failures: every operation answers a queue result code (queue_result.h);
// the getter answers null. No exception leaves an operation.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "analytics/analytics_event_record.h"
#include "analytics/statement_runner.h"
#include "foundation/sqlite_handles.h"

namespace velmo::qel::analytics {

// A batch leased by DatabaseHandler::updateStatusAndFetchEvents.
struct LeasedBatch {
  std::map<std::int64_t, std::string> events;     // leased: index -> event text
  std::map<std::int64_t, std::string> following;  // read after them, not leased
  std::int64_t leaseTime = 0;                     // the `seentime` written
  // The file's data version right after the commit (-1 unknown): it stays
  // the same for as long as no other connection commits.
  std::int64_t dataVersion = -1;
};

class DatabaseHandler {
 public:
  // The process's instance, created and opened on first use; null when the
  // queue cannot be opened. Every non-null answer must be released.
  static DatabaseHandler* GetInstance();
  // Gives back one reference. The last one destroys the instance and sets
  // *holder to null; earlier ones leave *holder as it is. A null address, a
  // null pointer, or a pointer that names no live instance changes nothing.
  static void ReleaseInstance(DatabaseHandler** holder);

  // Appends one event with the current UTC time text. 0 on success; 1 when
  // the time cannot be told (nothing is stored).
  [[nodiscard]] std::int32_t queueEvent(const std::string& data, const std::string& analyticsType,
                          const std::string& client);
  // Hands out at most `limit` pending rows of `analyticsType` (not handed out
  // within the last 600 seconds), oldest index first, and leases them for
  // 600 seconds. Adds index -> event text to `events` only on success.
  [[nodiscard]] std::int32_t fetchEvents(std::map<std::int64_t, std::string>& events,
                           const std::string& analyticsType, std::int32_t limit);
  // How many rows fetchEvents would hand out now, at most `limit`, into
  // `count` (on success only). Changes nothing.
  [[nodiscard]] std::int32_t countPendingEvents(const std::string& analyticsType,
                                                std::int32_t limit, std::int32_t& count);
  // Deletes the rows (success) or raises their failure count (failure), then
  // purges every row that failed more than 50 times. 2 for no index.
  [[nodiscard]] std::int32_t updateEventStatus(const std::vector<std::int64_t>& indexes, bool success);

  // A delivery run's steps. A batch is leased at the time `leaseTime` they
  // answer; its rows hold that lease for as long as their `seentime` is that
  // time (another deliverer writes its own, at least 600 seconds later).
  //
  // Records the outcome of a posted batch as updateEventStatus does (the
  // purge included) and leases the next batch as fetchEvents does, up to
  // `limit` rows, in one transaction: both are committed, with one commit,
  // or neither (any failure rolls the whole step back and answers its code;
  // `batch` is then left as it was). Up to `followingLimit` pending rows
  // after the leased ones are read as well, not leased: the likely batch
  // after the next, for a caller that prepares its post ahead. On success
  // `batch` holds what the step leased and read. A limit of 0 or less
  // leases nothing. 2 for no index, changing nothing.
  [[nodiscard]] std::int32_t updateStatusAndFetchEvents(
      const std::vector<std::int64_t>& indexes, bool success, const std::string& analyticsType,
      std::int32_t limit, std::int32_t followingLimit, LeasedBatch& batch);
  // Keeps in `batch.events` only the rows that still hold its lease, and
  // none once that lease has run out. Reads only; nothing but the file's
  // data version while no other connection has committed since the lease
  // (this process's own operations never touch rows under another's lease).
  [[nodiscard]] std::int32_t retainLeasedEvents(LeasedBatch& batch);
  // Makes the rows of `indexes` that still hold the lease of `leaseTime`
  // pending again at once (`seentime` 0); rows deleted or leased by another
  // deliverer since are left alone. 2 for no index.
  [[nodiscard]] std::int32_t releaseEvents(const std::vector<std::int64_t>& indexes,
                                           std::int64_t leaseTime);

  // The console user's queue path into `path`: 0, or 13 without the folder.
  [[nodiscard]] std::int32_t getDbPath(std::string& path);
  // Opens (creating when missing) the database at `path` and its schema.
  // The folder is walked below the home without following a link (only its
  // last level is made) and the file made in it (queue_files.h): a link or
  // anything but a folder on the way answers 6, a missing "Velmo" 3.
  [[nodiscard]] std::int32_t createDbRef(const std::string& path);
  // Creates the tables that are missing.
  [[nodiscard]] std::int32_t createUpdateDb();
  [[nodiscard]] std::int32_t createDatabaseSchema(bool createMetadata, bool createData);

  // The statement runners (statement_runner.h) with the two row callbacks:
  // the text receives the last column of the last row (may be null).
  [[nodiscard]] std::int32_t executeSQLForStringVal(const char* sql, std::string* value,
                                      std::span<const SqlParameter> parameters = {});
  [[nodiscard]] std::int32_t executeSQLForDataList(const char* sql, std::vector<AnalyticsEventRecord>& records,
                                     std::span<const SqlParameter> parameters = {});
  static int stringValueCallback(void* target, int columnCount, char** values, char** names);
  static int eventRecordCallback(void* target, int columnCount, char** values, char** names);

  // The open connection (null while none) and the path of the open file.
  sqlite3* connection() const { return db.get(); }
  const std::string& path() const { return dbPath; }

 private:
  DatabaseHandler();
  ~DatabaseHandler();
  DatabaseHandler(const DatabaseHandler&) = delete;
  DatabaseHandler& operator=(const DatabaseHandler&) = delete;

  SqliteConnection db;
  std::string dbPath;
};

}  // namespace velmo::qel::analytics
