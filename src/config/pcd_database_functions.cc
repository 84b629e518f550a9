#include "config/pcd_database_functions.h"

#include <sqlite3.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "config/pcd_paths.h"
#include "config/pcd_result.h"
#include "config/pcd_schema.h"
#include "foundation/entry_guard.h"

using tavi::config::GetPCDSupportFolder;
using tavi::config::kPCDCacheSchema;
using tavi::config::kPCDMasterSchema;
using tavi::config::PCDDatabase;
using tavi::config::PCDIsRegularFile;
using tavi::config::PCDMoveAside;
using tavi::config::PCDOpenRefusal;
using tavi::config::PCDPathJoin;
using tavi::config::PCDResult;
using tavi::config::PCDSchema;
using tavi::config::ToCode;

namespace {

constexpr std::uint32_t kMasterStore = 1;
constexpr std::uint32_t kCacheStore = 2;
constexpr std::uint32_t kSchemaKind = 0;

const char kPCDFolderName[] = "Velmo PCD";
const char kCacheFolderName[] = "cache";
const char kMasterFileName[] = "pcd.db";
const char kCacheFileName[] = "cache.db";

// "%q" doubles single quotes, so the key it's stays inside its literal as it''s. The bare number
// suits the TEXT column: SQLite compares domain = 5 with a stored '5' as text.
const char kReadStatement[] =
    "SELECT value FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'";
// OR REPLACE relies on the table's primary key (domain, subDomain, key): a second write of the
// same three replaces the row instead of failing with 6.
const char kWriteStatement[] =
    "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
    "VALUES (%d, '%q', '%q', '%q')";
const char kDeleteStatement[] =
    "DELETE FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'";

int OpenFlags(bool readOnly) {
  return readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
}

struct Folders {
  std::string pcd;    // <support>/Velmo PCD
  std::string cache;  // <support>/Velmo PCD/cache
};

// The cache path is joined onto the finished pcd path, so the order matters; && stops at the first
// failure. A support folder /s/Velmo gives /s/Velmo/Velmo PCD and /s/Velmo/Velmo PCD/cache.
bool BuildFolders(Folders* folders) {
  std::string support;
  return GetPCDSupportFolder(&support) && PCDPathJoin(support, kPCDFolderName, &folders->pcd) &&
         PCDPathJoin(folders->pcd, kCacheFolderName, &folders->cache);
}

// Deletes a handle and the database it owns.
struct HandleDeleter {
  void operator()(PCDDatabaseHandle* handle) const {
    delete handle->database;
    delete handle;
  }
};
using OwnedHandle = std::unique_ptr<PCDDatabaseHandle, HandleDeleter>;

// Opens one database into *out; the caller has checked `out`. *refusal
// tells why a failed open refused the file itself.
int OpenStore(PCDDatabaseHandle** out, const std::string& folder, const char* file,
              const PCDSchema* schema, bool shared, std::uint32_t storeKind, bool readOnly,
              PCDOpenRefusal* refusal = nullptr) {
  OwnedHandle handle(new PCDDatabaseHandle{nullptr, storeKind});
  handle->database =
      new PCDDatabase(folder, file, schema, shared, false, kSchemaKind, true, OpenFlags(readOnly));
  const int status = static_cast<int>(handle->database->Status());
  if (refusal != nullptr) *refusal = handle->database->Refusal();
  if (status != 0) return status;
  *out = handle.release();
  return ToCode(PCDResult::kSuccess);
}

int OpenCache(PCDDatabaseHandle** out, bool readOnly, PCDOpenNotes* notes) {
  if (out == nullptr) return ToCode(PCDResult::kBadArgument);
  *out = nullptr;
  Folders folders;
  if (!BuildFolders(&folders)) return ToCode(PCDResult::kFailed);
  const int opened = OpenStore(out, folders.cache, kCacheFileName, &kPCDCacheSchema, true,
                               kCacheStore, readOnly, &notes->refusal);
  // Nothing ever repairs a file that is no database: each open of each user
  // would fail on it for good. One who may replace it moves it aside (kept
  // for a look) and opens once more, which makes a fresh one.
  if (opened == 0 || readOnly || notes->refusal != PCDOpenRefusal::kNotADatabase ||
      !PCDMoveAside(folders.cache, kCacheFileName, &notes->movedAsideTo)) {
    return opened;
  }
  return OpenStore(out, folders.cache, kCacheFileName, &kPCDCacheSchema, true, kCacheStore,
                   readOnly);
}

int OpenMaster(PCDDatabaseHandle** out, bool readOnly) {
  if (out == nullptr) return ToCode(PCDResult::kBadArgument);
  Folders folders;
  if (!BuildFolders(&folders)) return ToCode(PCDResult::kFailed);
  PCDDatabaseHandle* master = nullptr;
  const int opened = OpenStore(&master, folders.pcd, kMasterFileName, &kPCDMasterSchema, false,
                               kMasterStore, readOnly);
  if (opened != 0) return opened;
  // From here on an early return closes the master again.
  OwnedHandle owned(master);

  // Opening the cache once makes it when missing. A master open that cannot
  // do so fails whole, so no caller holds a handle beside a failure code.
  PCDDatabaseHandle* cache = nullptr;
  // Read-write even for a read-only master, since a read-only open would not create the file.
  int result = PCDDatabaseOpenCache(&cache, false);
  if (result == 0) result = PCDDatabaseClose(cache);
  if (result != 0) return result;
  *out = owned.release();
  return ToCode(PCDResult::kSuccess);
}

// Runs `body`; an exception (allocation, in practice) becomes 3.
template <typename Body>
int Guarded(Body&& body) noexcept {
  return GuardEntry(ToCode(PCDResult::kNoMemory), std::forward<Body>(body));
}

}  // namespace

int PCDDatabaseOpenMaster(PCDDatabaseHandle** out, bool readOnly) noexcept {
  if (out != nullptr) *out = nullptr;
  return Guarded([&] {
    Folders folders;
    std::string path;
    // A path that cannot be built answers 8 here, before OpenMaster could answer 1 for it. The
    // file must exist already, because OpenMaster's read-write flags would create it.
    if (!BuildFolders(&folders) || !PCDPathJoin(folders.pcd, kMasterFileName, &path) ||
        !PCDIsRegularFile(path)) {
      return ToCode(PCDResult::kNoRow);
    }
    return OpenMaster(out, readOnly);
  });
}

int PCDDatabaseOpenCache(PCDDatabaseHandle** out, bool readOnly) noexcept {
  if (out == nullptr) return ToCode(PCDResult::kBadArgument);
  *out = nullptr;
  return Guarded([&] {
    PCDOpenNotes notes;
    return OpenCache(out, readOnly, &notes);
  });
}

int PCDDatabaseOpenCacheNoting(PCDDatabaseHandle** out, bool readOnly,
                               PCDOpenNotes* notes) noexcept {
  if (out == nullptr || notes == nullptr) return ToCode(PCDResult::kBadArgument);
  *out = nullptr;
  *notes = PCDOpenNotes{};
  return Guarded([&] { return OpenCache(out, readOnly, notes); });
}

int PCDDatabaseGetValue(PCDDatabaseHandle* handle, int domain, const char* subdomain,
                        const char* key, const char** value) noexcept {
  if (handle == nullptr || handle->database == nullptr || subdomain == nullptr || key == nullptr ||
      value == nullptr) {
    return ToCode(PCDResult::kBadArgument);
  }
  return Guarded(
      [&] { return handle->database->QueryText(value, kReadStatement, domain, subdomain, key); });
}

int PCDDatabaseSetValue(PCDDatabaseHandle* handle, int domain, const char* subdomain,
                        const char* key, const char* value) noexcept {
  if (handle == nullptr || handle->database == nullptr || subdomain == nullptr || key == nullptr) {
    return ToCode(PCDResult::kBadArgument);
  }
  return Guarded([&] {
    // Only a null value deletes; an empty one is written as an empty text and reads back with code
    // 0.
    return value == nullptr
               ? handle->database->Execute(kDeleteStatement, domain, subdomain, key)
               : handle->database->Execute(kWriteStatement, domain, subdomain, key, value);
  });
}

int PCDDatabaseRemoveValue(PCDDatabaseHandle* handle, int domain, const char* subdomain,
                           const char* key) noexcept {
  return PCDDatabaseSetValue(handle, domain, subdomain, key, nullptr);
}

int PCDDatabaseCommit(PCDDatabaseHandle* handle) noexcept {
  if (handle == nullptr || handle->database == nullptr) return ToCode(PCDResult::kBadArgument);
  return Guarded([&] { return handle->database->Commit(); });
}

int PCDDatabaseClose(PCDDatabaseHandle* handle) noexcept {
  if (handle == nullptr) return ToCode(PCDResult::kBadArgument);
  OwnedHandle owned(handle);
  if (handle->database == nullptr) return ToCode(PCDResult::kSuccess);
  // Must come before the close, which would roll an open transaction back. The close runs even
  // after a failed commit: codes 14 and 0 give 14, codes 0 and 4 give 4.
  const int committed = Guarded([&] { return handle->database->Commit(); });
  const int closed = handle->database->CloseDatabase();
  return committed != 0 ? committed : closed;
}
