// One PCD database file: PCDDatabase opens it (making its folders and its
// schema when missing), runs printf-style SQL with "%q" quoting, or
// statements kept prepared for the connection's life with bound parameters
// (UseKept), opens a write transaction by itself before the first change,
// and maps SQLite's results onto the layer's codes (config/pcd_result.h).
//
// Threads: no lock of its own. One object, with the texts it hands out, is
// used by one thread at a time; separate objects may be used at once (each
// has its own connection; SQLite runs serialized). Between processes the
// file is shared through SQLite's locks and a busy timeout of 2000 ms: a
// connection that has written keeps the write lock until it commits or
// closes, and other writers then fail with 14.
#pragma once

#include <sqlite3.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/pcd_schema.h"
#include "foundation/sqlite_handles.h"

namespace tavi::config {
class PCDDatabase;
}  // namespace tavi::config

// The handle that the plain functions (config/pcd_database_functions.h) give
// their callers; it owns its database object. Global, as those functions are.
struct PCDDatabaseHandle {
  tavi::config::PCDDatabase* database;
  std::uint32_t storeKind;  // 1 master, 2 cache
};

namespace tavi::config {

// One use of a statement that a PCDDatabase keeps prepared on its connection
// (PCDDatabase::UseKept): the caller binds and steps it; ending the use
// (destruction, End, or moving another use in) resets the statement and
// clears its bindings. So no statement stays active between calls (a SELECT
// left on its row holds a SHARED lock on the file, which keeps every other
// connection's COMMIT waiting), and no bound text is referred to once its
// owner is gone. Move-only; a use must end before its database closes or
// opens again.
class PCDKeptUse {
 public:
  PCDKeptUse() = default;
  ~PCDKeptUse() { End(); }
  PCDKeptUse(PCDKeptUse&& other) noexcept;
  PCDKeptUse& operator=(PCDKeptUse&& other) noexcept;
  PCDKeptUse(const PCDKeptUse&) = delete;
  PCDKeptUse& operator=(const PCDKeptUse&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

  // Binds parameter `index` (1 and up) to the text up to its NUL, which
  // stays the caller's and must outlive the use, or to the number. The
  // layer's code (3 no memory, 12 a text too long or an index out of range).
  [[nodiscard]] int BindText(int index, const char* text);
  [[nodiscard]] int BindInt(int index, int value);

  // Steps to the end, rows ignored: 0 at the end, else the mapped code.
  [[nodiscard]] int Run();

  // Resets the statement and clears its bindings; the use is empty after.
  void End() noexcept;

 private:
  friend class PCDDatabase;
  explicit PCDKeptUse(sqlite3_stmt* statement) : statement_(statement) {}

  sqlite3_stmt* statement_ = nullptr;
};

// Why an open refused the file itself, for the caller's own message (the
// layer writes no log).
enum class PCDOpenRefusal {
  kNone,
  // A shared database's file has more than one name (a hard link), or is not
  // the file that stands at its path any more; nothing was written into it.
  kManyNames,
  // The file is not a database (SQLite found no database or a damaged one).
  kNotADatabase,
};

class PCDDatabase {
 public:
  // Stores the arguments and opens at once (Status() tells the outcome);
  // after a successful open, unless `skipPermissions`, gives the folder and
  // the file their owner and modes (PCDRepairPermissions; `shared` for the
  // cache). `schema` must outlive the object.
  PCDDatabase(const std::string& folder, const std::string& file, const PCDSchema* schema,
              bool shared, bool skipPermissions, std::uint32_t schemaKind, bool checkSchema,
              int sqliteFlags);
  // Closes the connection (its result ignored; an open transaction is rolled
  // back) and frees every result string.
  ~PCDDatabase();
  PCDDatabase(const PCDDatabase&) = delete;
  PCDDatabase& operator=(const PCDDatabase&) = delete;

  // Opens folder/file with the SQLite flags (SQLITE_OPEN_NOFOLLOW is always
  // added), after making missing folders and resolving the folder chain
  // (PCDResolveFolderChain: no link from the maker's folder down); the file
  // is opened on the resolved path. A shared database (the cache, written by
  // every user) must be a file of one name, and runs with the journal mode
  // "TRUNCATE": its journal is never deleted, so one left by a user's killed
  // process is rolled back and emptied by the next user of any uid, where
  // the sticky folder would forbid them to delete it.
  // With the schema check, reads the versions and applies the missing ones.
  // 0, or a code with no connection held: 10 the path is too long, 1 a
  // non-file entry at the path (also a shared file of more than one name),
  // 4 a non-folder or a link on the folder path, 11 folders missing and not
  // root, 13 the file needs a newer reader, 14 the file stayed busy, else a
  // mapped SQLite result or a schema step's code. Refusal() tells why the
  // file itself was refused.
  [[nodiscard]] int Open(int sqliteFlags);

  // Runs one schema version (1 and up) in a transaction: 1 without a
  // connection or when a statement fails (rolled back), 10 for a negative
  // version, 5 when the schema has no list for it, else COMMIT's code.
  [[nodiscard]] int ApplySchemaVersion(int version);

  // Formats the statement with sqlite3_vmprintf and prepares it (the legacy
  // interface, so a failing step reports its specific code at finalize).
  // Before the first "INSERT ", "UPDATE " or "DELETE " in autocommit mode,
  // runs "BEGIN"; a failed BEGIN is returned and the statement is not to be
  // run. Not open: 8 for a "SELECT", else the status. `statement` is null on
  // any failure.
  [[nodiscard]] int Prepare(SqliteStatement* statement, const char* format, va_list arguments);

  // The first column of the first row. 10 when `out` is null; 8 with *out
  // null when no row matches; 0 with *out on a copy owned by this object
  // (valid until it is destroyed), the empty text for a NULL value. On a
  // prepare error *out is the shared empty text.
  // The format is SQLite's printf dialect ("%q" and "%Q" besides printf's),
  // which the compiler cannot check.
  [[nodiscard]] int QueryText(const char** out, const char* format, ...);

  // Runs a statement to its end; rows are ignored.
  [[nodiscard]] int Execute(const char* format, ...);

  // A statement kept prepared for the connection's life, with "?"
  // parameters in place of quoted texts. `sql` is a text of static storage,
  // told apart by its address: it is prepared on its first use on this
  // connection (sqlite3_prepare_v3, persistent; a failing step answers its
  // own code) and finalized when the connection closes or opens again, so a
  // reopened connection prepares it afresh. Before a change ("INSERT ",
  // "UPDATE ", "DELETE ") in autocommit mode "BEGIN" runs first, as for
  // Prepare; a failed BEGIN is returned and *use stays empty. Not open: 8
  // for a "SELECT", else the status, as for Prepare. 0 and *use on the
  // statement, reset and without bindings; else the mapped prepare code.
  // A statement has one use at a time: a second use of the same text resets
  // it under the first.
  [[nodiscard]] int UseKept(const char* sql, PCDKeptUse* use);

  // Commits the open transaction, if any (a kept "COMMIT"); 0 when not open.
  // A failed COMMIT is returned and the transaction stays open.
  [[nodiscard]] int Commit();

  // Finalizes the kept statements, then closes the connection; the status
  // becomes 1 whatever the close answers; the mapped close result. 0 when
  // not open. A close refused because a statement of Prepare is still
  // open (14) forgets the connection all the same: it closes once that
  // statement is finalized.
  [[nodiscard]] int CloseDatabase();

  // Allocates `size` bytes kept until FreeStrings or destruction; null when
  // memory is short.
  char* KeepString(std::size_t size);
  void FreeStrings();

  // 0 open, 1 not open, any other value: the code with which opening failed.
  std::uint32_t Status() const { return status; }
  // Why the last open refused the file itself (kNone when it did not).
  PCDOpenRefusal Refusal() const { return refusal_; }
  // The connection, or null; for the layer's own tests and tools.
  sqlite3* Connection() const { return db.get(); }
  // folder joined with file ("" when too long).
  std::string Path() const;

 private:
  int CheckSchema();
  int ReadSchemaVersions(int* current, int* compatibility);
  // ApplySchemaVersion, also telling the code of the statement that failed.
  int ApplySchemaVersionNoting(int version, int* failedStatement);
  int ExecuteV(const char* format, va_list arguments);
  // The shared database's checks on the connection just opened: one name,
  // the file at the path, the journal mode. 0 or the code to fail with.
  int PrepareSharedConnection(const std::string& path);
  // Closes after a failed open, noting first whether SQLite found the file
  // damaged or no database at all.
  void CloseAfterFailure();

  // A statement of UseKept and what it is.
  struct KeptStatement {
    const char* sql;
    SqliteStatement statement;
    bool changes;  // an INSERT, UPDATE or DELETE: opens the transaction
  };

  std::uint32_t status;
  // Declared before kept_, so that a destruction finalizes the kept
  // statements before the connection closes (as CloseDatabase does).
  SqliteConnection db;
  // Prepared on db; finalized before db closes (CloseDatabase).
  std::vector<KeptStatement> kept_;
  // When set, changes open no transaction by themselves; nothing sets it.
  bool noAutoBegin;
  std::vector<std::unique_ptr<char[]>> resultStrings;
  std::string folder;
  std::string file;
  const PCDSchema* schema;
  bool checkSchema;
  std::uint32_t schemaKind;
  // The cache: checked for a single name, journal kept (see Open).
  bool shared_;
  PCDOpenRefusal refusal_ = PCDOpenRefusal::kNone;
};

}  // namespace tavi::config
