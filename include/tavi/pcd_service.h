#ifndef __cplusplus
#error "tavi/pcd_service.h is a C++ header (C++11 or later)"
#endif
// The PCD service of the tavi library, a C++ header: a host obtains the
// service with _KVXPCDService::GetInstance, calls its operations through the
// object (they are virtual, in a fixed order) and gives its reference back
// with KVXServiceRelease.
//
// _KVXPCDService: the process-wide PCD service. It offers configuration data
// as hives of key/value texts in two stores, chosen per call by a PCDStore
// byte: the master store (one PCF client session, into which the file named
// by the configuration path is loaded) and the cache store (PCDCacheStore,
// "cache.db"). Both open lazily on first use and stay open until the service
// is destroyed.
//
// Threads: the service runs in "non-threaded mode": the getter, the opening
// of the stores, the configuration path and every master call take no lock,
// so a host uses the service from one thread at a time or serialises its
// calls. Calls into the cache store run under cacheLock (lock order:
// cacheLock, then SQLite, then logging); no service lock is held across a
// call into the analytics service.
//
// Results of the operations: 0 success; 2 the master store cannot be opened
// (SubDomainExistsInMaster); 3 a damaged configuration file; 5 a
// configuration file cannot be written, or the cache store is read-only; 6 a
// bad argument or store byte; 7 nothing found; 9 a configuration element
// without a code; 14 a store busy or out of memory; 15 a store that cannot be
// opened; 17 a cache commit that failed; 18 a cache database error; 19 no
// file holds the hive; -16 anything else.
//
// The public members below are all a host may call; every one of them links
// against libtavi.so (the virtual ones through the object, GetInstance and
// KVXPCDServiceGetType by name).
//
// A configuration path is handed to the loader at most once for the life of
// the service: a path whose load failed still counts as loaded, and the next
// call opens the master store without it.
//
// Failures are reported as analytics error events on a freshly obtained
// analytics service: they are queued only while a host holds the analytics
// service with an identifier set, and the 2-second throttle of that service
// applies only then.
#ifndef TAVI_PCD_SERVICE_H
#define TAVI_PCD_SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tavi/export.h"
#include "tavi/kvx_lock.h"
#include "tavi/kvx_service.h"
#include "tavi/services.h"

struct _KVXLoggingService;
class PCFClientSession;
struct PCDCacheStore;
namespace tavi_test {
struct PCDServiceAccess;
}  // namespace tavi_test

// 0 the master store, 1 the cache store (hive operations take every non-zero
// byte as the cache store).
using PCDStore = std::uint8_t;

class _KVXPCDService : public _KVXService {
 public:
  // The service with one reference for the caller (give it back with
  // KVXServiceRelease). A non-null path replaces the configuration path of
  // a running service. An allocation failure reaches the caller as
  // std::bad_alloc.
  KVX_EXPORT static _KVXPCDService* GetInstance(const char* configPath);

  std::uint32_t GetType() override;
  // The last release destroys the service at once and closes its stores
  // after it, outside the library's service lifecycle lock: their closing
  // may wait for another process, and no other thread's getter, release or
  // log line waits for it.
  void Release() override;

  // The store-level operations.
  virtual std::int32_t Open();
  virtual std::int32_t TestAccess();
  virtual std::int32_t VerifyCacheStore();
  virtual std::int32_t OpenStore(PCDStore store);

  // Reading one value. The forms whose key or hive come in two parts join
  // the parts with "{|}" (see ComposePCDName). The key-in-two-parts and
  // hive-in-two-parts forms have the same argument types, so they carry the
  // suffixes KeyParts and HiveParts.
  virtual std::int32_t ValueForKeyInSubDomain(std::string& out, const char* key,
                                              const char* hive, std::uint32_t maxLength,
                                              PCDStore store, bool freshSession);
  virtual std::int32_t ValueForKeyInSubDomainKeyParts(std::string& out, const char* keyFirst,
                                                      const char* keySecond, const char* hive,
                                                      std::uint32_t maxLength, PCDStore store);
  virtual std::int32_t ValueForKeyInSubDomainHiveParts(std::string& out, const char* key,
                                                       const char* hiveFirst,
                                                       const char* hiveSecond,
                                                       std::uint32_t maxLength, PCDStore store);
  virtual std::int32_t ValueForKeyInSubDomain(std::string& out, const char* keyFirst,
                                              const char* keySecond, const char* hiveFirst,
                                              const char* hiveSecond, std::uint32_t maxLength,
                                              PCDStore store);

  virtual std::int32_t SetValueForKeyInSubDomain(const char* value, const char* key,
                                                 const char* hive, PCDStore store);
  virtual std::int32_t SetValueForKeyInSubDomainHiveParts(const char* value, const char* key,
                                                          const char* hiveFirst,
                                                          const char* hiveSecond, PCDStore store);
  virtual std::int32_t SetValueForKeyInSubDomainKeyParts(const char* value, const char* keyFirst,
                                                         const char* keySecond, const char* hive,
                                                         PCDStore store);
  virtual std::int32_t SetValueForKeyInSubDomain(const char* value, const char* keyFirst,
                                                 const char* keySecond, const char* hiveFirst,
                                                 const char* hiveSecond, PCDStore store);

  virtual std::int32_t RemoveKeyInSubDomain(const char* key, const char* hive, PCDStore store);
  virtual std::int32_t RemoveKeyInSubDomainKeyParts(const char* keyFirst, const char* keySecond,
                                                    const char* hive, PCDStore store);
  virtual std::int32_t RemoveKeyInSubDomainHiveParts(const char* key, const char* hiveFirst,
                                                     const char* hiveSecond, PCDStore store);
  virtual std::int32_t RemoveKeyInSubDomain(const char* keyFirst, const char* keySecond,
                                            const char* hiveFirst, const char* hiveSecond,
                                            PCDStore store);

  virtual std::int32_t RemoveAllKeysInSubDomain(const char* hive, PCDStore store);
  // Appends to `out` (the master store empties it first).
  virtual std::int32_t AllKeysInSubDomain(std::vector<std::string>& out, const char* hive,
                                          PCDStore store);
  virtual std::int32_t AllKeysInSubDomain(std::vector<std::string>& out, const char* hiveFirst,
                                          const char* hiveSecond, PCDStore store);
  virtual std::int32_t AllSubDomains(std::vector<std::string>& out, PCDStore store);
  virtual std::int32_t InstallDateInSubDomain(const char* hive, long* installDate);
  virtual std::int32_t SubDomainExistsInMaster(const char* hive);
  virtual std::int32_t DefaultDriverPayload(std::string& out, const char* hive);

 private:
  // What the library itself (and its tests, through
  // tavi_test::PCDServiceAccess) uses of the service; none of it is exported.
  friend struct tavi_test::PCDServiceAccess;

  explicit _KVXPCDService(const char* configPath);
  ~_KVXPCDService() override;

  // A non-null path replaces the configuration path; the loaded paths stay.
  void SetConfigPath(const char* path);
  // The master session or the cache handle, opened on first use; null when
  // the store cannot be opened.
  PCFClientSession* OpenMasterPCD();
  PCDCacheStore* OpenCachePCD();
  // The handle of the store to use; sets `store` to 1 when the master store
  // cannot be opened and the cache store is used instead.
  void* StoreHandle(PCDStore& store);
  std::int32_t MasterUsingFile();
  // A store's code mapped to the service's result; the failure is reported
  // as an error event unless the mapping exempts it.
  std::int32_t MapMasterPCDError(std::int32_t code);
  std::int32_t MapCachePCDError(std::int32_t code);
  static void ReportPCDError(std::int32_t code, std::uint32_t kind);
  // The single instance without a reference, or null.
  static _KVXPCDService* PeekInstance();

  // The open stores, taken out under cacheLock, and their closing (codes
  // reported as error events), which needs no service and no service lock.
  struct OpenStores {
    PCFClientSession* master = nullptr;
    PCDCacheStore* cache = nullptr;
  };
  OpenStores TakeStores();
  static void CloseStores(OpenStores stores);
  [[gnu::format(printf, 3, 4)]] void Log(std::int32_t level, const char* format, ...);
  // Loads the configuration path into `session` unless it counts as loaded;
  // the loader's code (0 when nothing was loaded).
  std::int32_t LoadConfigPathInto(PCFClientSession* session);

  // The cache path of the read, write and removal operations, and the
  // master path, each with the handle already chosen.
  std::int32_t ReadCache(PCDCacheStore* cache, std::string& out, const char* key,
                         const char* hive, bool logFailures);
  std::int32_t ReadMaster(PCFClientSession* session, std::string& out, const char* key,
                          const char* hive, std::uint32_t maxLength, bool logFailures);

  _KVXLoggingService* logService;  // the default instance; never released
  PCDCacheStore* cacheStore;
  PCFClientSession* masterSession;
  std::string configXMLPath;
  std::string loadedConfigPaths;
  KVXLock cacheLock;
};

// KVX_PCD_SERVICE_TYPE (0).
extern "C" KVX_EXPORT std::uint32_t KVXPCDServiceGetType(void) noexcept;

#endif  // TAVI_PCD_SERVICE_H
