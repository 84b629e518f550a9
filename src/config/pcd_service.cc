#include "config/pcd_service.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

#include "analytics/analytics_client_service.h"
#include "config/pcd_cache_store.h"
#include "config/pcd_service_result.h"
#include "config/pcd_service_results.h"
#include "config/pcf_result.h"
#include "services/errno_service.h"
#include "services/logging_service.h"
#include "services/service_lifecycle.h"
#include "services/service_slot.h"
#include "tavi/analytics.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace pcd = tavi::config::pcd;
using tavi::config::PCDServiceResult;
using tavi::config::PcfResult;
using tavi::config::ToCode;

namespace {

// Constant-initialised, so the slot is usable even by code that runs during static initialisation.
constinit ServiceSlot<_KVXPCDService> gPCDService;

constexpr const char kComponent[] = "PCDService";

// Records the last error in the errno service. The reference is kept on
// purpose, so the service and the value recorded in it outlive the call.
void RecordErrno(std::int32_t value) {
  KVXErrnoServiceSetErrno(KVXErrnoServiceCreate(), value);
}

}  // namespace

// Opens no store. A null path is kept as empty, which LoadConfigPathInto takes as nothing to load.
_KVXPCDService::_KVXPCDService(const char* configPath)
    : logService(_KVXLoggingService::GetInstance(nullptr)),
      cacheStore(nullptr),
      masterSession(nullptr),
      configXMLPath(configPath ? configPath : "") {}

_KVXPCDService::~_KVXPCDService() {
  gPCDService.ClearIfCurrent(this);
  // The last Release has taken the stores out; any still here close now.
  CloseStores(TakeStores());
}

_KVXPCDService::OpenStores _KVXPCDService::TakeStores() {
  cacheLock.Lock();
  OpenStores stores{std::exchange(masterSession, nullptr), std::exchange(cacheStore, nullptr)};
  cacheLock.Unlock();
  return stores;
}

void _KVXPCDService::CloseStores(OpenStores stores) {
  // Closing the master session may wait for "/PcfClientSemaphore", and the
  // codes are reported through the analytics service: neither happens under
  // a service lock. Static, as it runs after the service is gone.
  const std::int32_t masterCode =
      stores.master != nullptr ? PCFClientCloseSession(stores.master, 0) : 0;
  const std::int32_t cacheCode = stores.cache != nullptr ? PCDCacheStoreClose(stores.cache, 1) : 0;
  if (pcd::MapMasterCode(masterCode).reported) ReportPCDError(masterCode, pcd::kMasterEventKind);
  if (pcd::MapCacheCode(cacheCode).reported) ReportPCDError(cacheCode, pcd::kCacheEventKind);
}

void _KVXPCDService::Release() {
  OpenStores leaving;
  {
    ServiceLifecycleGuard lifecycle;
    // Under the lifecycle lock no getter can add a reference, and every other
    // holder's Release waits here: a count of 1 means this is the last one.
    // The object goes under the lock; its stores close after it.
    if (GetRetainCount() == 1) {
      gPCDService.ClearIfCurrent(this);
      leaving = TakeStores();
    }
    _KVXService::Release();
  }
  CloseStores(leaving);
}

_KVXPCDService* _KVXPCDService::GetInstance(const char* configPath) {
  bool created = false;
  // The first lambda builds the service when there is none; the second runs on an existing one, so
  // a later caller's path replaces the stored path while open handles stay as they are.
  _KVXPCDService* service = gPCDService.GetOrCreate(
      [&] {
        created = true;
        return new _KVXPCDService(configPath);
      },
      [&](_KVXPCDService* running) { running->SetConfigPath(configPath); });
  if (created) service->Log(4, "PCD Service in non-threaded mode");
  return service;
}

_KVXPCDService* _KVXPCDService::PeekInstance() { return gPCDService.Peek(); }

std::uint32_t _KVXPCDService::GetType() { return KVXPCDServiceGetType(); }

extern "C" std::uint32_t KVXPCDServiceGetType(void) noexcept { return KVX_PCD_SERVICE_TYPE; }

void _KVXPCDService::SetConfigPath(const char* path) {
  // Takes effect at the next OpenMasterPCD, which offers the path even to a session that is
  // already open.
  if (path != nullptr) configXMLPath = path;
}

void _KVXPCDService::Log(std::int32_t level, const char* format, ...) {
  if (logService == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  logService->LogV(kComponent, level, nullptr, format, arguments);
  va_end(arguments);
}

void PCDCacheStoreLogCallback(std::int32_t level, const char* message) {
  KVXLoggingServiceLog(nullptr, kComponent, level, nullptr, "%s", message ? message : "");
}

std::int32_t _KVXPCDService::LoadConfigPathInto(PCFClientSession* session) {
  // A path counts as loaded when it occurs anywhere in the list (a substring
  // test), and it is recorded before the loader's answer is looked at: a
  // path whose load failed is not tried again.
  if (configXMLPath.empty() || loadedConfigPaths.find(configXMLPath) != std::string::npos) {
    return ToCode(PcfResult::kSuccess);
  }
  loadedConfigPaths += configXMLPath;
  loadedConfigPaths += ",";
  return PCFClientLoadConfigXML(session, configXMLPath.c_str(), 0, 1);
}

PCFClientSession* _KVXPCDService::OpenMasterPCD() {
  if (masterSession != nullptr) {
    LoadConfigPathInto(masterSession);  // into an open session: the answer is ignored
    return masterSession;
  }
  PCFClientSession* session = nullptr;
  std::int32_t code = PCFClientOpenSession(&session);
  if (code == 0) code = LoadConfigPathInto(session);
  if (code == 0 && session != nullptr) {
    masterSession = session;
    return masterSession;
  }
  if (code == ToCode(PcfResult::kNotFound)) {
    RecordErrno(3);
    Log(2, "Master PCD doesn't exist. (Errno = %d)", 3);
  } else {
    RecordErrno(4);
    Log(2, "Failed to open Master PCD. (Errno = %d)", 4);
  }
  if (session != nullptr) PCFClientCloseSession(session, 0);
  MapMasterPCDError(code);
  return nullptr;
}

PCDCacheStore* _KVXPCDService::OpenCachePCD() {
  if (cacheStore != nullptr) return cacheStore;
  PCDCacheStore* handle = nullptr;
  const std::int32_t opened = PCDCacheStoreOpen(0, &handle);
  if (opened != 0) {
    Log(2, "Failed to open Quarnel PCD: %d", opened);
    handle = nullptr;
  }
  cacheStore = handle;
  const std::int32_t installed = PCDCacheStoreSetLogCallback(PCDCacheStoreLogCallback);
  if (installed != 0) Log(2, "Failed to Set Quarnel LoggingMethod: %d", installed);
  MapCachePCDError(installed);
  return cacheStore;
}

// Takes store by reference: if master cannot be opened, store becomes 1 and the cache handle is
// returned, which may be null. Callers must test store after this call and not before, because its
// new value tells which type the pointer has.
void* _KVXPCDService::StoreHandle(PCDStore& store) {
  if (store == 0) {
    if (PCFClientSession* session = OpenMasterPCD()) return session;
    store = 1;
  }
  return OpenCachePCD();
}

std::int32_t _KVXPCDService::MasterUsingFile() {
  PCFClientSession* session = OpenMasterPCD();
  if (session == nullptr) return ToCode(PCDServiceResult::kMasterUnavailable);
  return MapMasterPCDError(PCFClientUsingFile(session));
}

std::int32_t _KVXPCDService::MapMasterPCDError(std::int32_t code) {
  const pcd::MappedResult mapped = pcd::MapMasterCode(code);
  if (mapped.reported) ReportPCDError(code, pcd::kMasterEventKind);
  return ToCode(mapped.result);
}

std::int32_t _KVXPCDService::MapCachePCDError(std::int32_t code) {
  const pcd::MappedResult mapped = pcd::MapCacheCode(code);
  if (mapped.reported) ReportPCDError(code, pcd::kCacheEventKind);
  return ToCode(mapped.result);
}

void _KVXPCDService::ReportPCDError(std::int32_t code, std::uint32_t kind) {
  // Sending an error event never fails the operation that reports.
  try {
    KVXAnalyticsClientService* analytics = KVXAnalyticsClientServiceCreate(nullptr);
    if (analytics == nullptr) return;
    const velmo::qel::analytics::AnalyticsEventMap event = pcd::PCDErrorEvent(code, kind);
    KVXAnalyticsClientServiceSendEvent(analytics, &event, kind);
    // Gives back the reference obtained from the create call above.
    KVXServiceRelease(analytics);
  } catch (...) {
  }
}

std::int32_t _KVXPCDService::Open() {
  return MapMasterPCDError(OpenMasterPCD() == nullptr ? 1 : 0);
}

std::int32_t _KVXPCDService::OpenStore(PCDStore store) {
  if (store > 1) return ToCode(PCDServiceResult::kBadArgument);
  const bool open = store == 0 ? OpenMasterPCD() != nullptr : OpenCachePCD() != nullptr;
  if (open) return ToCode(PCDServiceResult::kSuccess);
  ReportPCDError(1, store == 0 ? pcd::kMasterEventKind : pcd::kCacheEventKind);
  return ToCode(PCDServiceResult::kCannotOpenStore);
}

std::int32_t _KVXPCDService::VerifyCacheStore() {
  PCDCacheStore* cache = OpenCachePCD();
  if (cache == nullptr) return ToCode(PCDServiceResult::kSuccess);
  bool writable = true;
  cacheLock.Lock();
  PCDCacheStoreIsWritable(cache, &writable);
  cacheLock.Unlock();
  return writable ? ToCode(PCDServiceResult::kSuccess) : ToCode(PCDServiceResult::kNotWritable);
}
