// The plain functions of the PCD database layer: open the master ("pcd.db")
// or the cache ("cache.db") database, get, set and remove a value of its
// domain_data table, commit, close. Internal to the library (not exported);
// the PCD service builds on them.
//
// Every function takes the handle first and answers a code of
// config/pcd_result.h; none throws. A handle is used by one thread at a time;
// different handles may be used at once from different threads and
// processes (see config/pcd_database.h for the locking between them).
#pragma once

#include <string>

#include "config/pcd_database.h"

// Opens "pcd.db" in <support folder>/Velmo PCD; never creates it. 8 when
// the file is absent or not a regular file (a link, a folder), checked
// before a null `out` (10). Then also opens the cache read-write and closes
// it again, which makes the cache when missing. On success *out owns a new
// handle (close it with PCDDatabaseClose); on any failure *out is null and
// nothing stays open.
[[nodiscard]] int PCDDatabaseOpenMaster(PCDDatabaseHandle** out, bool readOnly) noexcept;

// Opens "cache.db" in <support folder>/Velmo PCD/cache, making folders, file
// and schema when missing (folders only as root: else 11). 10 for a null
// `out`; on any failure *out is null.
// A "cache.db" with more than one name is refused (1) and left untouched. One
// that is no database (every user may write the file, so anybody can spoil
// it) is moved aside (PCDMoveAside) and made afresh when this process may
// replace it, root or the file's owner; otherwise the open fails (4).
[[nodiscard]] int PCDDatabaseOpenCache(PCDDatabaseHandle** out, bool readOnly) noexcept;

// What a cache open did to or found at the file, for the caller's messages
// (the layer writes no log).
struct PCDOpenNotes {
  // Why the file was refused.
  tavi::config::PCDOpenRefusal refusal = tavi::config::PCDOpenRefusal::kNone;
  // The name a file that was no database was moved aside under.
  std::string movedAsideTo;
};

// PCDDatabaseOpenCache, telling what it found in *notes (not null).
[[nodiscard]] int PCDDatabaseOpenCacheNoting(PCDDatabaseHandle** out, bool readOnly,
                                             PCDOpenNotes* notes) noexcept;

// The value of the (domain, subdomain, key) row: 0 with *value on a text
// owned by the handle, valid until PCDDatabaseClose (the empty text for a
// NULL value); 8 with *value null when no row matches; 10 for a null
// handle, subdomain, key or `value`.
[[nodiscard]] int PCDDatabaseGetValue(PCDDatabaseHandle* handle, int domain, const char* subdomain,
                                      const char* key, const char** value) noexcept;

// Writes the row, or deletes it when `value` is null. The first change opens
// a transaction that later changes join until PCDDatabaseCommit or
// PCDDatabaseClose; until then other writers of the file wait and fail
// with 14. 10 for a null handle, subdomain or key.
[[nodiscard]] int PCDDatabaseSetValue(PCDDatabaseHandle* handle, int domain, const char* subdomain,
                                      const char* key, const char* value) noexcept;

// Deletes the row; 0 also when there was none.
[[nodiscard]] int PCDDatabaseRemoveValue(PCDDatabaseHandle* handle, int domain,
                                         const char* subdomain, const char* key) noexcept;

// Commits the open transaction, if any. 10 for a null handle.
[[nodiscard]] int PCDDatabaseCommit(PCDDatabaseHandle* handle) noexcept;

// Commits, closes and frees the handle (and every text it handed out). The
// commit's code when it failed (its changes are then rolled back), else the
// close's; the handle is freed either way. 10 for a null handle.
[[nodiscard]] int PCDDatabaseClose(PCDDatabaseHandle* handle) noexcept;
