// PCDCacheStore: the PCD service's second key/value store, kept in the
// shared "cache.db" of the PCD database layer. Hives are the subdomains of
// domain_data under one fixed domain number (0); keys and values are its
// rows.
//
// Threads: a handle is used by one thread at a time (the PCD service holds
// its cacheLock around every call). Different handles may be used at once;
// between them and between processes SQLite's locks and busy timeout hold.
//
// Statements: the store's SQL is kept prepared on the connection for its
// life, with the hive, key and value bound as parameters (the rows read and
// written are those of the layer's "%q"-quoted texts); each statement is
// reset as soon as its call is done, so a read leaves no lock behind.
//
// Transactions: every write (set, remove, remove all) is one transaction,
// committed before the call returns, or rolled back when the write or its
// commit fails. A call that answers non-zero changes nothing and leaves no
// lock behind, and a failed write is never carried into a later commit.
//
// Codes: 0 success; 1 a failure without a closer code (also: the store could
// not be opened); 2 the database is busy (also: a null handle, when this
// process's latest open met a busy database); 3 an I/O error or a damaged
// file; 4 a bad argument (null handle, hive, key, value or out place); 5 no
// permission; 6 a constraint refused the change; 7 no memory; 10 the commit
// failed; 519 the hive holds no such key.
#pragma once

#include <cstdint>

struct PCDCacheStore;

// Receives the store's log messages with a service log level (0 to 5).
using PCDCacheStoreLogCallbackType = void (*)(std::int32_t level, const char* message);

// Opens the cache store (kind 0 is the only kind: "cache.db" read-write,
// made with its folders and schema when missing). 0 and *out on a new handle,
// else *out null and 2 when the database stayed busy, 7 without memory, 1
// otherwise. A "cache.db" with more than one name is refused, one that is no
// database is replaced when this process may (PCDDatabaseOpenCache); both
// are told in an error message.
std::int32_t PCDCacheStoreOpen(std::int32_t kind, PCDCacheStore** out) noexcept;
// With `commit` non-zero commits first (every write has been committed
// already, so there is nothing left to commit); closes and frees the handle
// in every case. The commit's failure (10) or the close's code.
std::int32_t PCDCacheStoreClose(PCDCacheStore* store, std::int32_t commit) noexcept;
// Every write is committed when it returns, so this finds nothing to commit:
// 0. A transaction found open all the same is committed, or rolled back
// with 10.
std::int32_t PCDCacheStoreCommit(PCDCacheStore* store) noexcept;
// Clears *writable when the database is open read-only.
std::int32_t PCDCacheStoreIsWritable(PCDCacheStore* store, bool* writable) noexcept;
// Writes the value in a transaction of its own: 0 committed; the write's
// code (2 busy, ...) or 10 for a failed commit, both rolled back.
std::int32_t PCDCacheStoreSetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char* value) noexcept;
// 0 and *value on the stored text (the empty text for a stored NULL), owned
// by the handle and valid until its next GetValue or its close; 519 when the
// hive holds no such key.
std::int32_t PCDCacheStoreGetValue(PCDCacheStore* store, const char* hive, const char* key,
                                   const char** value) noexcept;
// 0 also when there was no such key. One transaction, as for SetValue.
std::int32_t PCDCacheStoreRemoveKey(PCDCacheStore* store, const char* hive,
                                    const char* key) noexcept;
// Removes every key of the hive; 0 also when it held none. One transaction,
// as for SetValue.
std::int32_t PCDCacheStoreRemoveHive(PCDCacheStore* store, const char* hive) noexcept;
// 0 and *list on a null-terminated array of the hive's keys in byte order;
// free it with PCDCacheStoreFreeList.
std::int32_t PCDCacheStoreAllKeys(PCDCacheStore* store, const char* hive, char*** list) noexcept;
// 0 and *list on a null-terminated array of the hive names in byte order.
std::int32_t PCDCacheStoreAllHives(PCDCacheStore* store, char*** list) noexcept;
// Frees a list of AllKeys or AllHives (null: nothing).
std::int32_t PCDCacheStoreFreeList(PCDCacheStore* store, char** list) noexcept;
// Installs the process-wide callback for the store's log messages (null:
// none); 0.
std::int32_t PCDCacheStoreSetLogCallback(PCDCacheStoreLogCallbackType callback) noexcept;

namespace tavi_test {
// Opens the handle's connection again, as a failed rollback does: the
// store's code of the open.
std::int32_t ReopenCacheStore(PCDCacheStore* store) noexcept;
}  // namespace tavi_test
