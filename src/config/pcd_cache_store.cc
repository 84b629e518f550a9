#include "config/pcd_cache_store.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/pcd_database.h"
#include "config/pcd_database_functions.h"
#include "config/pcd_result.h"

using tavi::config::PCDDatabase;
using tavi::config::PCDKeptUse;
using tavi::config::PCDOpenRefusal;
using tavi::config::PCDResult;
using tavi::config::PCDResultFromSQLite;

// The handle: the database layer's handle plus the one text the store last
// handed out (each read copies its value here, reusing the buffer).
struct PCDCacheStore {
  PCDDatabaseHandle* database = nullptr;
  std::string lastText;
};

namespace {

// The fixed domain number under which the cache keeps its hives.
constexpr int kCacheDomain = 0;

// The store's statements, kept prepared on the connection for its life
// (PCDDatabase::UseKept). The domain is parameter 1, then the hive, the key
// and the value; bound, they find and write the rows that the layer's
// "%q"-quoted texts do (config/pcd_database_functions.cc).
const char kReadStatement[] =
    "SELECT value FROM domain_data WHERE domain = ?1 AND subdomain = ?2 AND key = ?3";
const char kWriteStatement[] =
    "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) VALUES (?1, ?2, ?3, ?4)";
const char kDeleteStatement[] =
    "DELETE FROM domain_data WHERE domain = ?1 AND subdomain = ?2 AND key = ?3";
const char kDeleteHiveStatement[] = "DELETE FROM domain_data WHERE domain = ?1 AND subdomain = ?2";
const char kKeysStatement[] =
    "SELECT key FROM domain_data WHERE domain = ?1 AND subdomain = ?2 ORDER BY key";
const char kHivesStatement[] =
    "SELECT DISTINCT subdomain FROM domain_data WHERE domain = ?1 ORDER BY subdomain";

// These numbers are what callers receive and must agree with the list in the header. A layer code
// has to go through FromLayer first, because the two numberings are separate.
enum CacheCode : std::int32_t {
  kOk = 0,
  kFailure = 1,
  kBusy = 2,
  kIOError = 3,
  kBadArgument = 4,
  kPermission = 5,
  kConstraint = 6,
  kNoMemory = 7,
  kCommitFailed = 10,
  kNoSuchKey = 519,
};

std::atomic<PCDCacheStoreLogCallbackType> gLogCallback{nullptr};

// Set while this process's latest open met a busy database. The PCD service
// goes on with the null handle of a failed open and maps what the store
// answers for it: busy, so that a caller may try again, and not a bad
// argument.
std::atomic<bool> gLastOpenBusy{false};

[[gnu::format(printf, 2, 3)]] void StoreLog(std::int32_t level, const char* format, ...) {
  // Loaded once into a local, so a callback removed by another thread between the test and the
  // call cannot lead to a call through null.
  const PCDCacheStoreLogCallbackType callback = gLogCallback.load(std::memory_order_acquire);
  if (callback == nullptr) return;
  // Longer messages are cut to 255 characters and a terminator. The buffer is gone after the call,
  // so a callback that keeps the text must copy it.
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  callback(level, message);
}

// The one map from the database layer's codes into the store's.
std::int32_t FromLayer(int code) {
  // Layer codes without a case here, such as kNoStatementList, end up as kFailure.
  switch (static_cast<PCDResult>(code)) {
    case PCDResult::kSuccess: return kOk;
    case PCDResult::kBusy: return kBusy;
    case PCDResult::kIOError: return kIOError;
    case PCDResult::kBadArgument: return kBadArgument;
    case PCDResult::kPermission: return kPermission;
    case PCDResult::kConstraint: return kConstraint;
    case PCDResult::kNoMemory: return kNoMemory;
    case PCDResult::kNoRow: return kNoSuchKey;
    default: return kFailure;
  }
}

// A failed open's code: busy stays busy; anything else is the store's 1.
std::int32_t FromOpen(int code) {
  switch (static_cast<PCDResult>(code)) {
    case PCDResult::kBusy:
      return kBusy;
    case PCDResult::kNoMemory:
      return kNoMemory;
    default:
      return kFailure;
  }
}

bool Usable(const PCDCacheStore* store) {
  return store != nullptr && store->database != nullptr && store->database->database != nullptr;
}

// What a call answers without a usable handle (see gLastOpenBusy).
std::int32_t Unusable(const PCDCacheStore* store) {
  if (store == nullptr && gLastOpenBusy.load(std::memory_order_acquire)) return kBusy;
  return kBadArgument;
}

// A new connection in place of the old one, which closes with its kept
// statements finalized (the new one prepares them again on first use).
int Reopen(PCDDatabase& database) {
  return database.Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// Leaves the connection outside any transaction, whatever a failed write
// left: ROLLBACK, and when even that leaves a transaction open, a new
// connection (closing the old one rolls back and gives up its locks).
void RollBack(PCDDatabase& database) {
  sqlite3* connection = database.Connection();
  if (connection == nullptr || sqlite3_get_autocommit(connection) != 0) return;
  (void)database.Execute("ROLLBACK");
  connection = database.Connection();
  if (connection == nullptr || sqlite3_get_autocommit(connection) != 0) return;
  StoreLog(2, "Failed to roll back the cache database; opening it again");
  (void)Reopen(database);
}

// Ends the write whose layer code is `written` as one transaction: commits
// it when it succeeded, else rolls it back. Either way the connection holds
// no lock afterwards, and a failed write is never carried into a later
// commit.
std::int32_t FinishWrite(PCDCacheStore* store, int written) {
  PCDDatabase& database = *store->database->database;
  if (written != 0) {
    RollBack(database);
    return FromLayer(written);
  }
  if (PCDDatabaseCommit(store->database) != 0) {
    RollBack(database);
    StoreLog(2, "Failed to commit the cache database");
    return kCommitFailed;
  }
  return kOk;
}

// A null-terminated array of copies of `names`; one allocation for the
// pointers and one per text, freed by PCDCacheStoreFreeList.
char** MakeList(const std::vector<std::string>& names) {
  // The trailing () sets every slot to null, which also provides the end mark: two names give
  // three slots, the last one null. FreeList walks up to that null.
  std::unique_ptr<char*[]> list(new char*[names.size() + 1]());
  for (std::size_t i = 0; i < names.size(); ++i) {
    list[i] = new char[names[i].size() + 1];
    std::memcpy(list[i], names[i].c_str(), names[i].size() + 1);
  }
  return list.release();
}

void FreeList(char** list) {
  if (list == nullptr) return;
  for (char** entry = list; *entry != nullptr; ++entry) delete[] *entry;
  delete[] list;
}

// The kept statement `sql` with the domain and then `texts` bound in order:
// 0 and *use, or the layer's code.
int UseBound(PCDCacheStore* store, const char* sql, std::initializer_list<const char*> texts,
             PCDKeptUse* use) {
  int code = store->database->database->UseKept(sql, use);
  if (code == 0) code = use->BindInt(1, kCacheDomain);
  int index = 2;
  for (const char* text : texts) {
    if (code != 0) break;
    code = use->BindText(index++, text);
  }
  if (code != 0) use->End();
  return code;
}

// Runs one change to its end: the layer's code, for FinishWrite. The
// statement is reset before this returns, ahead of any commit or rollback.
int Change(PCDCacheStore* store, const char* sql, std::initializer_list<const char*> texts) {
  PCDKeptUse use;
  const int bound = UseBound(store, sql, texts, &use);
  return bound != 0 ? bound : use.Run();
}

// Reads the value of one row into the handle's text.
std::int32_t ReadValue(PCDCacheStore* store, const char* hive, const char* key,
                       const char** value) {
  PCDKeptUse use;
  const int bound = UseBound(store, kReadStatement, {hive, key}, &use);
  if (bound != 0) return FromLayer(bound);
  const int step = sqlite3_step(use.get());
  if (step == SQLITE_DONE) return kNoSuchKey;
  if (step != SQLITE_ROW) return FromLayer(PCDResultFromSQLite(step));
  const unsigned char* text = sqlite3_column_text(use.get(), 0);
  // A NULL value reads as the empty text; a null text otherwise means the
  // conversion ran out of memory.
  if (text == nullptr && sqlite3_column_type(use.get(), 0) != SQLITE_NULL) return kNoMemory;
  store->lastText.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  *value = store->lastText.c_str();
  return kOk;
}

// Runs a one-column SELECT and collects its texts.
std::int32_t ListTexts(PCDCacheStore* store, char*** list, const char* sql,
                       std::initializer_list<const char*> texts) {
  PCDKeptUse use;
  const int bound = UseBound(store, sql, texts, &use);
  if (bound != 0) return FromLayer(bound);
  std::vector<std::string> names;
  int stepped;
  while ((stepped = sqlite3_step(use.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(use.get(), 0);
    names.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  if (stepped != SQLITE_DONE) return FromLayer(PCDResultFromSQLite(stepped));
  *list = MakeList(names);
  return kOk;
}

// Turns exceptions into store codes. One that escaped a noexcept entry point would end the process
// through std::terminate.
template <typename Body>
std::int32_t Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kFailure;
  }
}

}  // namespace

std::int32_t PCDCacheStoreOpen(std::int32_t kind, PCDCacheStore** out) noexcept {
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  if (kind != 0) return kBadArgument;
  return Guarded([&]() -> std::int32_t {
    auto store = std::make_unique<PCDCacheStore>();
    PCDOpenNotes notes;
    const int opened = PCDDatabaseOpenCacheNoting(&store->database, /*readOnly=*/false, &notes);
    if (!notes.movedAsideTo.empty()) {
      StoreLog(2, "The cache database was not a database: moved aside as \"%s\", made afresh",
               notes.movedAsideTo.c_str());
    }
    if (opened != 0 || store->database == nullptr) {
      if (notes.refusal == PCDOpenRefusal::kManyNames) {
        StoreLog(2, "Refusing the cache database: the file has more than one name");
      } else if (notes.refusal == PCDOpenRefusal::kNotADatabase) {
        StoreLog(2, "The cache database is not a database; only root or its owner may replace it");
      }
      StoreLog(2, "Failed to open the cache database: %d", opened);
      const std::int32_t code = FromOpen(opened);
      gLastOpenBusy.store(code == kBusy, std::memory_order_release);
      return code;
    }
    gLastOpenBusy.store(false, std::memory_order_release);
    *out = store.release();
    return kOk;
  });
}

std::int32_t PCDCacheStoreClose(PCDCacheStore* store, std::int32_t commit) noexcept {
  if (store == nullptr) return kBadArgument;
  // Frees the handle on each return below, so the caller must not use it again, even after an
  // error code.
  std::unique_ptr<PCDCacheStore> owned(store);
  if (store->database == nullptr) return kOk;
  std::int32_t committed = kOk;
  // A failed commit is remembered rather than returned at once, because the database still has to
  // be closed. It then takes precedence over the close's code.
  if (commit != 0 && store->database->database != nullptr &&
      store->database->database->Commit() != 0) {
    committed = kCommitFailed;
  }
  if (commit == 0 && store->database->database != nullptr) {
    // Closing without a commit discards what was not committed: the
    // connection goes away with its open transaction rolled back.
    delete store->database->database;
    // Keeps PCDDatabaseClose from reaching the deleted object through the handle.
    store->database->database = nullptr;
  }
  const int closed = PCDDatabaseClose(store->database);
  store->database = nullptr;
  return committed != kOk ? committed : FromLayer(closed);
}

std::int32_t PCDCacheStoreCommit(PCDCacheStore* store) noexcept {
  if (!Usable(store)) return Unusable(store);
  // Every write commits (or rolls back) before it returns, so there is
  // nothing left to commit; a transaction found open all the same is ended
  // as a write is.
  return Guarded([&] { return FinishWrite(store, 0); });
}

std::int32_t PCDCacheStoreIsWritable(PCDCacheStore* store, bool* writable) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (writable == nullptr) return kBadArgument;
  sqlite3* connection = store->database->database->Connection();
  if (connection == nullptr || sqlite3_db_readonly(connection, "main") != 0) *writable = false;
  return kOk;
}

std::int32_t PCDCacheStoreSetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char* value) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (hive == nullptr || key == nullptr || value == nullptr) return kBadArgument;
  return Guarded([&] {
    return FinishWrite(store, Change(store, kWriteStatement, {hive, key, value}));
  });
}

std::int32_t PCDCacheStoreGetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char** value) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (hive == nullptr || key == nullptr || value == nullptr) return kBadArgument;
  return Guarded([&] { return ReadValue(store, hive, key, value); });
}

std::int32_t PCDCacheStoreRemoveKey(PCDCacheStore* store, const char* hive,
                                    const char* key) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (hive == nullptr || key == nullptr) return kBadArgument;
  return Guarded([&] { return FinishWrite(store, Change(store, kDeleteStatement, {hive, key})); });
}

std::int32_t PCDCacheStoreRemoveHive(PCDCacheStore* store, const char* hive) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (hive == nullptr) return kBadArgument;
  return Guarded([&] { return FinishWrite(store, Change(store, kDeleteHiveStatement, {hive})); });
}

std::int32_t PCDCacheStoreAllKeys(PCDCacheStore* store, const char* hive, char*** list) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (hive == nullptr || list == nullptr) return kBadArgument;
  return Guarded([&] { return ListTexts(store, list, kKeysStatement, {hive}); });
}

std::int32_t PCDCacheStoreAllHives(PCDCacheStore* store, char*** list) noexcept {
  if (!Usable(store)) return Unusable(store);
  if (list == nullptr) return kBadArgument;
  return Guarded([&] { return ListTexts(store, list, kHivesStatement, {}); });
}

std::int32_t PCDCacheStoreFreeList(PCDCacheStore* store, char** list) noexcept {
  (void)store;
  // The store is not used, so a list can still be freed after its handle has been closed.
  FreeList(list);
  return kOk;
}

std::int32_t PCDCacheStoreSetLogCallback(PCDCacheStoreLogCallbackType callback) noexcept {
  // Pairs with the acquire load in StoreLog. A thread that has already loaded the old callback may
  // still call it after this returns, so the old function must stay callable.
  gLogCallback.store(callback, std::memory_order_release);
  return kOk;
}

std::int32_t tavi_test::ReopenCacheStore(PCDCacheStore* store) noexcept {
  if (!Usable(store)) return Unusable(store);
  return Guarded([&] { return FromLayer(Reopen(*store->database->database)); });
}
