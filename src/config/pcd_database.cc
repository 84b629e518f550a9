#include "config/pcd_database.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "config/pcd_paths.h"
#include "config/pcd_permissions.h"
#include "config/pcd_result.h"
#include "foundation/leading_integer.h"
#include "foundation/unique_fd.h"

namespace tavi::config {

namespace {

// What a query hands out before it has a row; owned by nobody.
const char kEmptyText[] = "";

// How long SQLite itself keeps trying on a locked file before it answers SQLITE_BUSY; this class
// adds no retry of its own.
constexpr int kBusyTimeoutMilliseconds = 2000;

// The shared database's journal mode (see PCDDatabase::Open).
constexpr char kSharedJournalMode[] = "truncate";

struct SQLiteTextFree {
  void operator()(char* text) const { sqlite3_free(text); }
};

// SQLite's answers for a file that holds no database, or a damaged one.
bool IsDamaged(int sqliteResult) {
  return sqliteResult == SQLITE_NOTADB || sqliteResult == SQLITE_CORRUPT;
}

bool IsChange(const char* text) {
  const std::string_view sql(text);
  return sql.starts_with("INSERT ") || sql.starts_with("UPDATE ") || sql.starts_with("DELETE ");
}

// The kept statements that end a transaction or open one.
const char kBeginStatement[] = "BEGIN";
const char kCommitStatement[] = "COMMIT";

// atoi without its undefined overflow: out-of-range numbers are clamped.
int ParseVersion(const char* text) {
  return static_cast<int>(
      std::clamp<std::int64_t>(ReadLeadingInteger(text).value_or(0), INT_MIN, INT_MAX));
}

}  // namespace

PCDDatabase::PCDDatabase(const std::string& folderPath, const std::string& fileName,
                         const PCDSchema* databaseSchema, bool shared, bool skipPermissions,
                         std::uint32_t kind, bool check, int sqliteFlags)
    : status(1),
      noAutoBegin(false),
      folder(folderPath),
      file(fileName),
      schema(databaseSchema),
      checkSchema(check),
      schemaKind(kind),
      shared_(shared) {
  status = static_cast<std::uint32_t>(Open(sqliteFlags));
  if (status == 0 && !skipPermissions) PCDRepairPermissions(folder, file, shared);
}

PCDDatabase::~PCDDatabase() {
  (void)CloseDatabase();
  FreeStrings();
}

std::string PCDDatabase::Path() const {
  std::string path;
  return PCDPathJoin(folder, file, &path) ? path : std::string();
}

int PCDDatabase::Open(int sqliteFlags) {
  (void)CloseDatabase();
  refusal_ = PCDOpenRefusal::kNone;
  std::string path;
  if (!PCDPathJoin(folder, file, &path)) return ToCode(PCDResult::kBadArgument);
  if (!PCDIsRegularFile(path)) {
    // Something that is not a file is refused; a file another process made
    // between the two tests is not.
    if (PCDPathExists(path) && !PCDIsRegularFile(path)) return ToCode(PCDResult::kFailed);
    const int made = PCDCreateFolderTree(folder);
    if (made != 0) return made;
  }
  // Links above the maker's folder are resolved here, once; SQLite then
  // opens a path with no link on it (SQLITE_OPEN_NOFOLLOW refuses one
  // anywhere on the path).
  std::string resolvedFolder;
  const int chain = PCDResolveFolderChain(folder, &resolvedFolder);
  if (chain != 0) return chain;
  std::string openPath;
  if (!PCDPathJoin(resolvedFolder, file, &openPath)) return ToCode(PCDResult::kBadArgument);

  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(openPath.c_str(), &raw, sqliteFlags | SQLITE_OPEN_NOFOLLOW, nullptr);
  SqliteConnection connection(raw);  // a failed open still hands a handle to close
  if (opened != SQLITE_OK) {
    const int result = PCDResultFromSQLite(opened);
    return result != 0 ? result : ToCode(PCDResult::kOtherSQLite);
  }
  sqlite3_busy_timeout(connection.get(), kBusyTimeoutMilliseconds);
  db = std::move(connection);
  status = 0;
  if (shared_) {
    const int prepared = PrepareSharedConnection(openPath);
    if (prepared != 0) {
      CloseAfterFailure();
      return prepared;
    }
  }
  return checkSchema ? CheckSchema() : ToCode(PCDResult::kSuccess);
}

int PCDDatabase::PrepareSharedConnection(const std::string& path) {
  // SQLite has opened the file by now. Its name must be its only one: a hard
  // link planted in the shared folder would have this process write the
  // database into another user's file. The test goes by a descriptor of what
  // stands at the path (O_PATH takes no part in SQLite's locks), tied to the
  // file SQLite holds by SQLite's own test that the path still names it.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return ToCode(PCDResult::kFailed);
  int moved = 0;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0) {
    refusal_ = PCDOpenRefusal::kManyNames;
    return ToCode(PCDResult::kFailed);
  }

  SqliteStatement statement;
  sqlite3_stmt* prepared = nullptr;
  int result = sqlite3_prepare_v2(db.get(), "PRAGMA journal_mode = TRUNCATE", -1, &prepared, nullptr);
  statement.reset(prepared);
  if (result != SQLITE_OK) return PCDResultFromSQLite(result);
  result = sqlite3_step(statement.get());
  const unsigned char* mode =
      result == SQLITE_ROW ? sqlite3_column_text(statement.get(), 0) : nullptr;
  const bool truncating =
      mode != nullptr && ::strcasecmp(reinterpret_cast<const char*>(mode), kSharedJournalMode) == 0;
  const int finalized = sqlite3_finalize(statement.release());
  if (finalized != SQLITE_OK) return PCDResultFromSQLite(finalized);
  if (result != SQLITE_ROW) return PCDResultFromSQLite(result);
  return truncating ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kFailed);
}

void PCDDatabase::CloseAfterFailure() {
  if (db != nullptr && IsDamaged(sqlite3_errcode(db.get()))) refusal_ = PCDOpenRefusal::kNotADatabase;
  (void)CloseDatabase();
}

int PCDDatabase::ReadSchemaVersions(int* current, int* compatibility) {
  const char* text = nullptr;
  // Each out value is written only after its own query succeeded, so the caller's defaults survive
  // a missing table or row.
  int result = QueryText(&text, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
  if (result != 0) return result;
  *current = ParseVersion(text);
  result =
      QueryText(&text, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'");
  if (result == 0) *compatibility = ParseVersion(text);
  return result;
}

int PCDDatabase::CheckSchema() {
  const PCDSchemaVersions versions = PCDSchemaKindVersions(schemaKind);
  int current = versions.defaultVersion;
  int compatibility = versions.defaultVersion;
  int lastQuery = ReadSchemaVersions(&current, &compatibility);
  // A file that is no database, or a database that stays locked, gets no
  // schema statements: they could only fail the same way, and the open
  // answers what it met (4, 14) instead of a schema step's 1.
  if (lastQuery != 0 && IsDamaged(sqlite3_errcode(db.get()))) {
    CloseAfterFailure();
    return ToCode(PCDResult::kIOError);
  }
  if (lastQuery == ToCode(PCDResult::kBusy)) {
    CloseAfterFailure();
    return lastQuery;
  }
  for (;;) {
    if (compatibility > versions.targetVersion) {
      (void)CloseDatabase();
      return ToCode(PCDResult::kNeedsNewerReader);
    }
    if (current >= versions.targetVersion) {
      if (lastQuery != 0) {
        CloseAfterFailure();
        return lastQuery;
      }
      return ToCode(PCDResult::kSuccess);
    }
    const int first = current + 1;
    bool movedOn = false;
    for (int version = first; version <= versions.targetVersion; ++version) {
      int failedStatement = 0;
      const int applied = ApplySchemaVersionNoting(version, &failedStatement);
      if (applied == 0) continue;
      int reread = 0;
      if (version == first) {
        // Another process may have made this version since the versions were
        // read (its CREATE won, ours failed): read them again, and go on from
        // there when they moved; otherwise the file is unusable.
        int nowCurrent = versions.defaultVersion;
        int nowCompatibility = versions.defaultVersion;
        reread = ReadSchemaVersions(&nowCurrent, &nowCompatibility);
        if (reread == 0 && nowCurrent > current) {
          current = nowCurrent;
          compatibility = nowCompatibility;
          lastQuery = reread;
          movedOn = true;
          break;
        }
      }
      CloseAfterFailure();
      // A version that failed only because another connection kept the
      // file locked is the busy code, which a caller may try again on.
      const int busy = ToCode(PCDResult::kBusy);
      return failedStatement == busy || reread == busy ? busy : applied;
    }
    if (!movedOn) return ToCode(PCDResult::kSuccess);
  }
}

int PCDDatabase::ApplySchemaVersion(int version) {
  int failedStatement = 0;
  return ApplySchemaVersionNoting(version, &failedStatement);
}

int PCDDatabase::ApplySchemaVersionNoting(int version, int* failedStatement) {
  *failedStatement = 0;
  if (db == nullptr) return ToCode(PCDResult::kFailed);
  if (version < 0) return ToCode(PCDResult::kBadArgument);
  if (schema == nullptr || schema->versions == nullptr || version == 0) {
    return ToCode(PCDResult::kNoStatementList);
  }
  for (int index = 0; index < version; ++index) {
    if (schema->versions[index] == nullptr) return ToCode(PCDResult::kNoStatementList);
  }
  (void)Execute("BEGIN");
  for (PCDSchemaVersion statement = schema->versions[version - 1]; *statement != nullptr;
       ++statement) {
    const int executed = Execute("%s", *statement);
    if (executed != 0) {
      *failedStatement = executed;
      (void)Execute("ROLLBACK");
      return ToCode(PCDResult::kFailed);
    }
  }
  return Execute("COMMIT");
}

int PCDDatabase::Prepare(SqliteStatement* statement, const char* format, va_list arguments) {
  statement->reset();
  std::unique_ptr<char, SQLiteTextFree> text(sqlite3_vmprintf(format, arguments));
  if (text == nullptr) return ToCode(PCDResult::kNoMemory);
  if (status != 0 || db == nullptr) {
    return std::string_view(text.get()).starts_with("SELECT") ? ToCode(PCDResult::kNoRow) : static_cast<int>(status);
  }
  int begun = 0;
  if (sqlite3_get_autocommit(db.get()) != 0 && !noAutoBegin && IsChange(text.get())) {
    begun = Execute("BEGIN");
  }
  sqlite3_stmt* prepared = nullptr;
  const int result = sqlite3_prepare(db.get(), text.get(), -1, &prepared, nullptr);
  SqliteStatement owned(prepared);
  if (result != SQLITE_OK) return PCDResultFromSQLite(result);
  if (begun != 0) return begun;
  *statement = std::move(owned);
  return ToCode(PCDResult::kSuccess);
}

int PCDDatabase::QueryText(const char** out, const char* format, ...) {
  if (out == nullptr) return ToCode(PCDResult::kBadArgument);
  *out = kEmptyText;
  SqliteStatement statement;
  va_list arguments;
  va_start(arguments, format);
  const int prepared = Prepare(&statement, format, arguments);
  va_end(arguments);
  if (prepared != 0) return prepared;
  *out = nullptr;
  if (statement == nullptr) return ToCode(PCDResult::kNoRow);  // an empty statement text

  int result;
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(statement.get(), 0);
    const int bytes = sqlite3_column_bytes(statement.get(), 0);
    if (value == nullptr) {
      // A NULL value reads as the empty text; a null text otherwise means
      // the conversion ran out of memory.
      const bool isNull = sqlite3_column_type(statement.get(), 0) == SQLITE_NULL;
      if (isNull) *out = kEmptyText;
      result = isNull ? ToCode(PCDResult::kSuccess) : ToCode(PCDResult::kNoMemory);
    } else if (char* copy = KeepString(static_cast<std::size_t>(bytes) + 1)) {
      std::memcpy(copy, value, static_cast<std::size_t>(bytes));
      copy[bytes] = '\0';
      *out = copy;
      result = ToCode(PCDResult::kSuccess);
    } else {
      result = ToCode(PCDResult::kNoMemory);
    }
  } else if (step == SQLITE_DONE) {
    result = ToCode(PCDResult::kNoRow);
  } else if (step == SQLITE_OK || step == SQLITE_ERROR) {
    result = ToCode(PCDResult::kSuccess);  // finalize tells the specific code
  } else {
    result = PCDResultFromSQLite(step);
  }
  const int finalized = sqlite3_finalize(statement.release());
  if (finalized != SQLITE_OK) result = PCDResultFromSQLite(finalized);
  return result;
}

int PCDDatabase::ExecuteV(const char* format, va_list arguments) {
  SqliteStatement statement;
  const int prepared = Prepare(&statement, format, arguments);
  if (prepared != 0) return prepared;
  if (statement == nullptr) return ToCode(PCDResult::kSuccess);  // an empty statement text
  int step;
  do {
    step = sqlite3_step(statement.get());
  } while (step == SQLITE_ROW);
  int result = step == SQLITE_DONE ? ToCode(PCDResult::kSuccess) : PCDResultFromSQLite(step);
  const int finalized = sqlite3_finalize(statement.release());
  if (finalized != SQLITE_OK) result = PCDResultFromSQLite(finalized);
  return result;
}

int PCDDatabase::Execute(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = ExecuteV(format, arguments);
  va_end(arguments);
  return result;
}

PCDKeptUse::PCDKeptUse(PCDKeptUse&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

PCDKeptUse& PCDKeptUse::operator=(PCDKeptUse&& other) noexcept {
  if (this != &other) {
    End();
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

int PCDKeptUse::BindText(int index, const char* text) {
  return PCDResultFromSQLite(sqlite3_bind_text(statement_, index, text, -1, SQLITE_STATIC));
}

int PCDKeptUse::BindInt(int index, int value) {
  return PCDResultFromSQLite(sqlite3_bind_int(statement_, index, value));
}

int PCDKeptUse::Run() {
  int step;
  do {
    step = sqlite3_step(statement_);
  } while (step == SQLITE_ROW);
  return step == SQLITE_DONE ? ToCode(PCDResult::kSuccess) : PCDResultFromSQLite(step);
}

void PCDKeptUse::End() noexcept {
  if (statement_ == nullptr) return;
  // The step's code, which reset answers again, has been taken already.
  (void)sqlite3_reset(statement_);
  (void)sqlite3_clear_bindings(statement_);
  statement_ = nullptr;
}

int PCDDatabase::UseKept(const char* sql, PCDKeptUse* use) {
  use->End();
  if (status != 0 || db == nullptr) {
    return std::string_view(sql).starts_with("SELECT") ? ToCode(PCDResult::kNoRow) : static_cast<int>(status);
  }
  std::size_t index = 0;
  while (index < kept_.size() && kept_[index].sql != sql) ++index;
  if (index == kept_.size()) {
    sqlite3_stmt* prepared = nullptr;
    const int result =
        sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    SqliteStatement statement(prepared);
    if (result != SQLITE_OK) return PCDResultFromSQLite(result);
    if (statement == nullptr) return ToCode(PCDResult::kFailed);  // no statement in the text
    try {
      kept_.push_back(KeptStatement{sql, std::move(statement), IsChange(sql)});
    } catch (const std::bad_alloc&) {
      return ToCode(PCDResult::kNoMemory);
    }
  }
  // By index: the BEGIN below may be prepared now, moving the entries.
  if (kept_[index].changes && sqlite3_get_autocommit(db.get()) != 0 && !noAutoBegin) {
    PCDKeptUse begin;
    int begun = UseKept(kBeginStatement, &begin);
    if (begun == 0) begun = begin.Run();
    if (begun != 0) return begun;
  }
  *use = PCDKeptUse(kept_[index].statement.get());
  return ToCode(PCDResult::kSuccess);
}

int PCDDatabase::Commit() {
  if (status != 0 || db == nullptr) return ToCode(PCDResult::kSuccess);
  if (sqlite3_get_autocommit(db.get()) == 0) {
    PCDKeptUse commit;
    int committed = UseKept(kCommitStatement, &commit);
    if (committed == 0) committed = commit.Run();
    if (committed != 0) return committed;
  }
  PCDAfterCommitHook(Path());
  return ToCode(PCDResult::kSuccess);
}

int PCDDatabase::CloseDatabase() {
  // A connection with statements left unfinalized would not close (SQLite
  // answers busy and keeps it, with its file descriptor and locks).
  kept_.clear();
  if (status != 0 || db == nullptr) return ToCode(PCDResult::kSuccess);
  status = 1;
  // sqlite3_close's answer; a connection it refuses (a statement of Prepare
  // still open) closes once that statement is finalized.
  return PCDResultFromSQLite(CloseSqliteConnection(db));
}

char* PCDDatabase::KeepString(std::size_t size) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (text == nullptr) return nullptr;
  char* kept = text.get();
  try {
    // Moving the owner leaves the characters where they are, so `kept` stays valid. If the list
    // cannot grow, the memory is freed and null is returned, which QueryText reports as kNoMemory.
    resultStrings.push_back(std::move(text));
  } catch (...) {
    return nullptr;
  }
  return kept;
}

// Pointers from KeepString are invalid after this, so callers must copy what they still need
// first.
void PCDDatabase::FreeStrings() { resultStrings.clear(); }

}  // namespace tavi::config
