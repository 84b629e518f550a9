/*
 * Puts a C-style key/value interface over the PCD database layer. Calls on a handle check their
 * arguments, pass the work to the layer under one fixed domain number and turn the layer's code
 * into the store's own numbering. The entry points are noexcept, so bodies here that allocate run
 * inside Guarded. A value that is read stays in the handle's lastText, whereas a key or hive list
 * is a separate allocation that the caller must give back.
 */
#include "config/pcd_cache_store.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/pcd_database.h"
#include "config/pcd_database_functions.h"
#include "config/pcd_result.h"

// The handle: the database layer's handle plus the one text the store last
// handed out (the layer keeps every text it returns until the handle closes,
// so each read copies its text here and lets the layer free its own).
struct PCDCacheStore {
  PCDDatabaseHandle* database = nullptr;
  std::string lastText;
};

namespace {

// The fixed domain number under which the cache keeps its hives.
constexpr int kCacheDomain = 0;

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

bool Usable(const PCDCacheStore* store) {
  return store != nullptr && store->database != nullptr && store->database->database != nullptr;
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

std::int32_t PrepareV(PCDDatabase& database, PCDStatement* statement, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int prepared = database.Prepare(statement, format, arguments);
  va_end(arguments);
  return prepared;
}

// Runs a one-column SELECT and collects its texts.
template <typename... Arguments>
std::int32_t ListTexts(PCDCacheStore* store, char*** list, const char* format,
                       Arguments... arguments) {
  PCDDatabase& database = *store->database->database;
  PCDStatement statement;
  const int prepared = PrepareV(database, &statement, format, arguments...);
  // Prepare may report success and still leave no statement, as it does for an empty text; that
  // counts as a failure here, so the loop below has a statement to step.
  if (prepared != 0 || statement == nullptr) return FromLayer(prepared != 0 ? prepared : 1);
  std::vector<std::string> names;
  int stepped;
  while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    // NULL becomes the empty text, since a null entry would mark the end of the list.
    names.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  // release() gives up ownership, so the statement is finalized just once and the code can be
  // read. That code counts only when stepping ended in SQLITE_DONE; otherwise the step's own code
  // is reported.
  const int finalized = sqlite3_finalize(statement.release());
  const int code = PCDResultFromSQLite(stepped == SQLITE_DONE ? finalized : stepped);
  if (code != 0) return FromLayer(code);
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
    const int opened = PCDDatabaseOpenCache(&store->database, /*readOnly=*/false);
    // The layer's own code goes only into the log line; the caller sees kFailure whatever the
    // layer's reason was.
    if (opened != 0 || store->database == nullptr) {
      StoreLog(2, "Failed to open the cache database: %d", opened);
      return kFailure;
    }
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
  if (!Usable(store)) return kBadArgument;
  if (PCDDatabaseCommit(store->database) != 0) {
    StoreLog(2, "Failed to commit the cache database");
    return kCommitFailed;
  }
  return kOk;
}

std::int32_t PCDCacheStoreIsWritable(PCDCacheStore* store, bool* writable) noexcept {
  if (!Usable(store) || writable == nullptr) return kBadArgument;
  sqlite3* connection = store->database->database->Connection();
  // Only false is ever stored, so the caller must set *writable to true beforehand.
  // sqlite3_db_readonly answers 0 for a writable database, 1 for a read-only one and -1 for an
  // unknown name; anything but 0 counts as not writable.
  if (connection == nullptr || sqlite3_db_readonly(connection, "main") != 0) *writable = false;
  return kOk;
}

std::int32_t PCDCacheStoreSetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char* value) noexcept {
  // A null value is refused rather than stored as NULL; the empty text is accepted.
  if (!Usable(store) || hive == nullptr || key == nullptr || value == nullptr) return kBadArgument;
  return FromLayer(PCDDatabaseSetValue(store->database, kCacheDomain, hive, key, value));
}

std::int32_t PCDCacheStoreGetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char** value) noexcept {
  if (!Usable(store) || hive == nullptr || key == nullptr || value == nullptr) return kBadArgument;
  return Guarded([&]() -> std::int32_t {
    const char* text = nullptr;
    const int read = PCDDatabaseGetValue(store->database, kCacheDomain, hive, key, &text);
    // *value is left untouched on this path, so the caller must look at the code first.
    if (read != 0) {
      store->database->database->FreeStrings();
      return FromLayer(read);
    }
    // The copy has to come before FreeStrings, which destroys the texts the layer holds.
    store->lastText.assign(text != nullptr ? text : "");
    store->database->database->FreeStrings();
    *value = store->lastText.c_str();
    return kOk;
  });
}

std::int32_t PCDCacheStoreRemoveKey(PCDCacheStore* store, const char* hive,
                                    const char* key) noexcept {
  if (!Usable(store) || hive == nullptr || key == nullptr) return kBadArgument;
  return FromLayer(PCDDatabaseRemoveValue(store->database, kCacheDomain, hive, key));
}

std::int32_t PCDCacheStoreRemoveHive(PCDCacheStore* store, const char* hive) noexcept {
  if (!Usable(store) || hive == nullptr) return kBadArgument;
  return Guarded([&] {
    // %q doubles single quotes, so the hive it's is written as 'it''s' and stays inside its
    // literal. Because the text starts with "DELETE ", PCDDatabase::Prepare opens a transaction if
    // none is open (unless noAutoBegin is set), and the removal then waits for a commit.
    return FromLayer(store->database->database->Execute(
        "DELETE FROM domain_data WHERE domain = %d AND subdomain = '%q'", kCacheDomain, hive));
  });
}

std::int32_t PCDCacheStoreAllKeys(PCDCacheStore* store, const char* hive, char*** list) noexcept {
  if (!Usable(store) || hive == nullptr || list == nullptr) return kBadArgument;
  return Guarded([&] {
    return ListTexts(store, list,
                     "SELECT key FROM domain_data WHERE domain = %d AND subdomain = '%q' "
                     "ORDER BY key",
                     kCacheDomain, hive);
  });
}

std::int32_t PCDCacheStoreAllHives(PCDCacheStore* store, char*** list) noexcept {
  if (!Usable(store) || list == nullptr) return kBadArgument;
  return Guarded([&] {
    // The table has one row per key, so without DISTINCT a hive with three keys would be listed
    // three times.
    return ListTexts(store, list,
                     "SELECT DISTINCT subdomain FROM domain_data WHERE domain = %d "
                     "ORDER BY subdomain",
                     kCacheDomain);
  });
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
