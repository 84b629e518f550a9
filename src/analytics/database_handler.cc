#include "analytics/database_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "analytics/executable_facts.h"
#include "analytics/number_text.h"
#include "analytics/queue_files.h"
#include "analytics/queue_process_state.h"
#include "analytics/queue_result.h"
#include "analytics/queue_schema.h"
#include "analytics/scoped_semaphore_lock.h"
#include "analytics/user_folders.h"
#include "foundation/leading_integer.h"
#include "logging/client_lib_logger.h"
#include "platform/home_folders.h"
#include "platform/named_semaphore.h"
#include "platform/users.h"

namespace velmo::qel::analytics {
namespace {

ClientLibLogger* Log() { return analyticsLog(); }

// Opens `name` into `slot`. One that cannot be opened, or that another user
// owns (platform/named_semaphore.h), stays null: its operations run without
// it, under the database's own locks, and one line says so once per process.
void OpenQueueSemaphore(QueueSemaphore& slot, const std::string& name,
                        const platform::NamedSemaphoreOptions& options, bool& told) {
  platform::NamedSemaphoreRefusal refusal;
  slot = QueueSemaphore{platform::NamedSemaphore::open(name, options, &refusal)};
  if (slot.semaphore || told) return;
  told = true;
  Log()->error(kAnalyticsComponent,
               "Not using the semaphore %s: %s; the queue goes on under the database's own locks",
               name.c_str(), refusal.describe().c_str());
}

// Opens both semaphores when the instance semaphore is not open: the queue
// user's own pair (the bases with the user's uid), used only when root or
// that user owns them.
void OpenSemaphores(QueueProcessState& state) TAVI_REQUIRES(state.mutex) {
  if (state.instanceSemaphore.semaphore) return;
  const uid_t user = QueueUserId();
  const platform::NamedSemaphoreOptions options{
      .ownerWhenCreatedByRoot = OwnerForCreatedFiles(), .guardedUser = user};
  OpenQueueSemaphore(state.instanceSemaphore,
                     platform::perUserSemaphoreName(kInstanceSemaphoreName, user), options,
                     state.instanceRefusalTold);
  if (!state.queueSemaphore.semaphore) {
    OpenQueueSemaphore(state.queueSemaphore,
                       platform::perUserSemaphoreName(kQueueSemaphoreName, user), options,
                       state.queueRefusalTold);
  }
}

// The queue's indexes, also on a file made without them. They only speed
// the queue up: one that cannot be made (a busy file, a table without the
// columns) is left for the next open, and this one goes on without it.
void CreateQueueIndexes(DatabaseHandler& handler) {
  for (const char* statement : {schema::kCreateLeaseIndex, schema::kCreatePurgeIndex}) {
    const std::int32_t code = handler.executeSQLForStringVal(statement, nullptr);
    if (code != 0) {
      Log()->warn(kAnalyticsComponent, "Unable to create a queue index, Error %d", code);
    }
  }
}

// Closes `connection` (foundation/sqlite_handles.h); a close SQLite refuses
// (a statement is still open) is told by `failureLine`, and the connection
// is freed once whatever keeps it busy is gone.
void CloseConnection(SqliteConnection& connection, const char* failureLine) {
  if (CloseSqliteConnection(connection) != SQLITE_OK) {
    Log()->error(kAnalyticsComponent, "%s", failureLine);
  }
}

}  // namespace

DatabaseHandler::DatabaseHandler() { OpenSemaphores(queueProcessState()); }

DatabaseHandler::~DatabaseHandler() {
  // The connection goes first, before the semaphores.
  CloseConnection(db, "Failed to close sql instance while closing");
  QueueProcessState& state = queueProcessState();
  if (state.instance == this) state.instance = nullptr;
  // Closed, never unlinked: unlinking would end the exclusion for processes
  // that still hold the old semaphores.
  state.instanceSemaphore = QueueSemaphore{};
  state.queueSemaphore = QueueSemaphore{};
}

DatabaseHandler* DatabaseHandler::GetInstance() {
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  DatabaseHandler* made = nullptr;
  try {
    OpenSemaphores(state);
    ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kInstance,
                              "DatabaseHandler::GetInstance");
    if (state.instance != nullptr) {
      // Nothing is shared with other processes here: the count is ours.
      ++state.referenceCount;
      Log()->debug(kAnalyticsComponent, "Created DB session for analytics");
      return state.instance;
    }
    std::int32_t code;
    if (guard.busy()) {
      code = ToCode(QueueResult::kBusy);
      Log()->error(kAnalyticsComponent,
                   "Unable to create analytics session due to failure while creating DB "
                   "session, Error: %d",
                   code);
      return nullptr;
    }
    made = new DatabaseHandler();
    state.instance = made;
    std::string path;
    code = made->getDbPath(path);
    if (code != 0) {
      Log()->error(kAnalyticsComponent,
                   "Unable to create analytics session due to failure of db path, Error: %d", code);
    } else {
      code = made->createDbRef(path);
      if (code != 0) {
        Log()->error(kAnalyticsComponent,
                     "Unable to create analytics session due to failure while creating DB "
                     "session, Error: %d",
                     code);
      }
    }
    if (code != 0) {
      guard.release();
      delete made;
      return nullptr;
    }
    ++state.referenceCount;
    Log()->debug(kAnalyticsComponent, "Created DB session for analytics");
    return made;
  } catch (...) {
    // The guard has been posted by now. An instance this call never finished
    // is not handed out and raises no count.
    Log()->error(kAnalyticsComponent, "Exception occured while creating DB instance");
    delete made;
    return nullptr;
  }
}

void DatabaseHandler::ReleaseInstance(DatabaseHandler** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  if (*holder != state.instance) return;
  std::int32_t before;
  {
    // A busy guard does not stop the release: the count is this process's.
    ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kInstance,
                              "DatabaseHandler::ReleaseInstance");
    before = state.referenceCount--;
  }
  if (before > 1) return;
  state.referenceCount = 0;
  Log()->error(kAnalyticsComponent, "Closing Database handler session");
  delete *holder;
  *holder = nullptr;
}

std::int32_t DatabaseHandler::getDbPath(std::string& path) {
  std::string folder;
  if (!GetUserRoamingFolder(folder)) {
    Log()->error(kAnalyticsComponent, "Unable to get user's roaming folder");
    return ToCode(QueueResult::kNoUserFolder);
  }
  path = folder + schema::kDatabaseFolder + schema::kDatabaseFileName;
  return ToCode(QueueResult::kSuccess);
}

std::int32_t DatabaseHandler::createDbRef(const std::string& path) {
  if (db != nullptr) {
    Log()->trace(kAnalyticsComponent, "No need for createDbRef as ref already exists");
    return ToCode(QueueResult::kSuccess);
  }
  if (path.empty()) {
    Log()->error(kAnalyticsComponent, "createDbRef called with empty path ");
    return ToCode(QueueResult::kEmptyPath);
  }
  std::string folder = path;
  if (!GetParentFolder(folder)) {
    Log()->error(kAnalyticsComponent, "Unable to remove file spec %s", path.c_str());
    return ToCode(QueueResult::kFailure);
  }
  // Every level below the home is opened without following a link; only the
  // last one, "Velmo/TAVI", is made (the host's installer makes "Velmo").
  platform::HomeWalk walk = platform::walkHomeFolder(folder, 1, 0700);
  if (walk.error == platform::HomeWalkError::kNotInAHome ||
      walk.error == platform::HomeWalkError::kNotAPlainFolder) {
    Log()->error(kAnalyticsComponent,
                 "Refusing the database folder %s: not a plain folder below the user's home",
                 folder.c_str());
    return ToCode(QueueResult::kAccessDenied);
  }
  if (!walk) {
    Log()->error(kAnalyticsComponent, "Unable to create directory %s", folder.c_str());
    return ToCode(QueueResult::kIoError);
  }
  std::string name;
  (void)GetFileNameFromPath(path, name);
  std::optional<uid_t> owner;
  if (walk.home.user != platform::effectiveUserId()) owner = walk.home.user;
  struct stat identity {};
  switch (OpenQueueFile(walk.folder.get(), name, owner, identity)) {
    case QueueFileOpening::kCreated:
      Log()->debug(kAnalyticsComponent, "Creating DB ref with path as %s", path.c_str());
      break;
    case QueueFileOpening::kOpened:
      break;
    case QueueFileOpening::kNotAPlainFile:
      Log()->error(kAnalyticsComponent, "Refusing the database file %s: not a plain file",
                   path.c_str());
      return ToCode(QueueResult::kAccessDenied);
    case QueueFileOpening::kFailed:
      Log()->error(kAnalyticsComponent, "Unable to open the database file %s, errno %d",
                   path.c_str(), errno);
      return ToCode(QueueResult::kAccessDenied);
  }
  // SQLite opens by name: the folder's kernel name has no link on it, and
  // SQLITE_OPEN_NOFOLLOW refuses a link placed anywhere on it since. SQLite
  // may not create the file (made above), so a name redirected meanwhile
  // makes nothing, and what it opened must be the walked folder's file.
  std::optional<std::string> folderName = platform::folderPathOf(walk.folder.get());
  if (!folderName) {
    Log()->error(kAnalyticsComponent, "Refusing the database folder %s: it has no name of its own",
                 folder.c_str());
    return ToCode(QueueResult::kAccessDenied);
  }
  const std::string file = *folderName + "/" + name;
  sqlite3* opened = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // A failed open usually hands out a connection as well: it is closed here,
  // and the handler stays without one, so a later createDbRef opens again.
  SqliteConnection connection(opened);
  if (rc != SQLITE_OK) {
    Log()->error(kAnalyticsComponent, "Error while opening SQLite connection %d", rc);
    return QueueResultFromSqlite(rc);
  }
  db = std::move(connection);
  auto close = [this] { CloseConnection(db, "Error while closing SQLite session"); };
  if (!HoldsQueueFile(db.get(), file, identity)) {
    Log()->error(kAnalyticsComponent,
                 "Refusing the database file %s: not the file in the queue's folder",
                 file.c_str());
    close();
    return ToCode(QueueResult::kAccessDenied);
  }
  if (sqlite3_busy_timeout(db.get(), queueProcessState().busyTimeoutMilliseconds.load()) !=
      SQLITE_OK) {
    Log()->warn(kAnalyticsComponent, "Error while setting up SQL_SINGLE_TIMEOUT");
  }
  std::int32_t code = createUpdateDb();
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Error while updating schema %d", code);
    close();
    // Only a file that is no database at all is replaced; a busy or failing
    // file may hold other processes' live rows. Removed relative to the
    // walked folder, never by a name that could lead elsewhere.
    if (code == ToCode(QueueResult::kCorrupt)) {
      (void)::unlinkat(walk.folder.get(), name.c_str(), 0);
      (void)::unlinkat(walk.folder.get(), (name + "-journal").c_str(), 0);
    }
    return code;
  }
  dbPath = file;
  return ToCode(QueueResult::kSuccess);
}

std::int32_t DatabaseHandler::createUpdateDb() {
  static constexpr char kName[] = "createUpdateDb";
  if (db == nullptr) {
    Log()->error(kAnalyticsComponent, "%s called without ref", kName);
    Log()->info(kAnalyticsComponent, "%s Completed", kName);
    return ToCode(QueueResult::kNoConnection);
  }
  // A table is made when its count query answers "0", or fails.
  auto missing = [this](const char* countQuery, const char* failureLine) {
    std::string count;
    if (executeSQLForStringVal(countQuery, &count) != 0) {
      Log()->warn(kAnalyticsComponent, "%s", failureLine);
      return true;
    }
    return count == "0";
  };
  const bool createMetadata = missing(
      schema::kCountMetadataTable,
      "Failed in looking for SQL_NUM_TABLE_QUERY_ANALYTICS_METADATA table, will create 1 now");
  const bool createData = missing(
      schema::kCountDataTable,
      "Failed in looking for SQL_NUM_TABLE_QUERY_ANALYTICS_DATA table, will create 1 now");
  std::int32_t code = ToCode(QueueResult::kSuccess);
  if (createMetadata || createData) code = createDatabaseSchema(createMetadata, createData);
  if (code == 0) CreateQueueIndexes(*this);
  Log()->info(kAnalyticsComponent, "%s Completed", kName);
  return code;
}

std::int32_t DatabaseHandler::createDatabaseSchema(bool createMetadata, bool createData) {
  static constexpr char kName[] = "createDatabaseSchema";
  if (db == nullptr) {
    Log()->error(kAnalyticsComponent, "%s called without ref", kName);
    Log()->info(kAnalyticsComponent, "%s Completed", kName);
    return ToCode(QueueResult::kNoConnection);
  }
  // The result of a roll-back is not looked at.
  auto rollback = [this] { (void)executeSQLForStringVal(schema::kRollbackCreate, nullptr); };
  std::int32_t code = executeSQLForStringVal(schema::kBeginCreate, nullptr);
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Failed in begin db create transaction");
    rollback();
    return code;
  }
  if (createMetadata) {
    code = executeSQLForStringVal(schema::kCreateMetadataTable, nullptr);
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed execute SQL_CREATE_QEL_METADATA_TABLE, Error %d",
                   code);
      rollback();
      return code;
    }
    code = executeSQLForStringVal(schema::kInsertSchemaVersion, nullptr);
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed insert SchemaVersion, Error %d", code);
      rollback();
      return code;
    }
  }
  if (createData) {
    code = executeSQLForStringVal(schema::kCreateDataTable, nullptr);
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed SQL_CREATE_QEL_DATA_TABLE, Error %d", code);
      rollback();
      return code;
    }
  }
  code = executeSQLForStringVal(schema::kEndCreate, nullptr);
  if (code != 0) {
    // The caller closes the connection, which ends the transaction.
    Log()->error(kAnalyticsComponent, "Failed in end db create transaction");
  }
  Log()->info(kAnalyticsComponent, "%s Completed", kName);
  return code;
}

std::int32_t DatabaseHandler::executeSQLForStringVal(const char* sql, std::string* value,
                                                     std::span<const SqlParameter> parameters) {
  return RunStatement(StatementRun{.connection = db.get(),
                                   .sql = sql,
                                   .runnerName = "executeSQLForStringVal",
                                   .parameters = parameters,
                                   .callback = value ? stringValueCallback : nullptr,
                                   .target = value});
}

std::int32_t DatabaseHandler::executeSQLForDataList(const char* sql,
                                                    std::vector<AnalyticsEventRecord>& records,
                                                    std::span<const SqlParameter> parameters) {
  return RunStatement(StatementRun{.connection = db.get(),
                                   .sql = sql,
                                   .runnerName = "executeSQLForDataList",
                                   .parameters = parameters,
                                   .callback = eventRecordCallback,
                                   .target = &records});
}

// Has the form of a sqlite3_exec callback, where 0 asks for the next row. Each column overwrites
// the one before and NULL becomes empty text, so a row of "7" and NULL leaves an empty text.
int DatabaseHandler::stringValueCallback(void* target, int columnCount, char** values, char**) {
  auto* text = static_cast<std::string*>(target);
  if (text == nullptr || columnCount <= 0 || values == nullptr) return 0;
  for (int i = 0; i < columnCount; ++i) *text = values[i] ? values[i] : "";
  return 0;
}

int DatabaseHandler::eventRecordCallback(void* target, int columnCount, char** values,
                                         char** names) {
  auto* records = static_cast<std::vector<AnalyticsEventRecord>*>(target);
  if (records == nullptr || columnCount <= 0 || names == nullptr || names[0] == nullptr ||
      values == nullptr || values[0] == nullptr) {
    return 0;
  }
  AnalyticsEventRecord record;
  for (int i = 0; i < columnCount; ++i) {
    const char* name = names[i];
    const char* value = values[i];
    if (name == nullptr || value == nullptr) continue;
    if (std::strcmp(name, "index") == 0) {
      record.index = ReadLeadingInteger(value).value_or(0);
    } else if (std::strcmp(name, "data") == 0) {
      record.data = value;
    } else if (std::strcmp(name, "analytics_type") == 0) {
      record.analytics_type = value;
    } else if (std::strcmp(name, "datetime") == 0) {
      record.datetime = ReadLeadingInteger(value).value_or(0);
    } else if (std::strcmp(name, "client") == 0) {
      record.client = value;
    } else if (std::strcmp(name, "failure_count") == 0) {
      record.failure_count = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(ReadLeadingInteger(value).value_or(0), INT32_MIN, INT32_MAX));
    } else if (std::strcmp(name, "seentime") == 0) {
      record.seentime = ReadLeadingInteger(value).value_or(0);
    }
  }
  records->push_back(std::move(record));
  return 0;
}

}  // namespace velmo::qel::analytics
