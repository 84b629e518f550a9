// The hive operations of the PCD service: read, write and remove one value,
// remove a hive's keys, list keys and hives, and the operations built on
// them. Every store code passes through the master or cache mapping, which
// gives the result and reports the failure.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "config/pcd_cache_store.h"
#include "config/pcd_service.h"
#include "config/pcd_service_result.h"
#include "config/pcd_service_results.h"
#include "config/pcf_result.h"
#include "tavi/pcf_client.h"

namespace pcd = tavi::config::pcd;
using tavi::config::PCDServiceResult;
using tavi::config::PcfResult;
using tavi::config::ToCode;

namespace {

// These names appear only in log lines; the store itself is chosen by the PCDStore number.
constexpr const char* kMasterName = "master";
constexpr const char* kCacheName = "cache";

// The largest master read the service accepts. Its buffer is the maximum
// length plus one byte; no configuration value comes near this size, and a
// larger length is a caller's mistake that must not turn into a huge
// allocation. Cache reads take no buffer and know no maximum.
constexpr std::uint32_t kMaxReadLength = 16u * 1024u * 1024u;

// Holds cacheLock (level 32 of the lock table) for a scope.
class TAVI_SCOPED_CAPABILITY CacheLockHold {
 public:
  // Locks on construction and unlocks on every way out of the scope, including the early returns
  // in the writers. The cache operations close this scope before they map the code, since mapping
  // may call the analytics service.
  explicit CacheLockHold(KVXLock& lock) TAVI_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~CacheLockHold() TAVI_RELEASE() { lock_.Unlock(); }
  // A copy would unlock the same lock a second time.
  CacheLockHold(const CacheLockHold&) = delete;
  CacheLockHold& operator=(const CacheLockHold&) = delete;
  // Asks the lock itself, so a writer can refuse to touch the store when the lock is not in place.
  bool held() const { return lock_.IsLocked(); }

 private:
  KVXLock& lock_;
};

// A marker in either the key or the hive is enough to silence the failure lines. It has no
// influence on the code that is returned or on the mapping.
bool LogsFailures(const char* key, const char* hive) {
  return !pcd::HasLCMarker(key) && !pcd::HasLCMarker(hive);
}

}  // namespace

std::int32_t _KVXPCDService::ReadMaster(PCFClientSession* session, std::string& out,
                                        const char* key, const char* hive,
                                        std::uint32_t maxLength, bool logFailures) {
  if (maxLength > kMaxReadLength) return ToCode(PCDServiceResult::kBadArgument);
  // Zero-filled, maximum length + 1 bytes, sized in size_t so that no length
  // wraps around.
  const std::size_t size = static_cast<std::size_t>(maxLength) + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
  if (!buffer) return MapMasterPCDError(ToCode(PcfResult::kNoMemory));
  std::int32_t code = PCFClientGetValueForKeyInSubDomain(session, buffer.get(), maxLength, key, hive);
  if (code == 0) {
    out.assign(buffer.get());
    if (out.empty()) code = ToCode(PcfResult::kMissingKey);  // told as no value
  }
  if (logFailures && code == ToCode(PcfResult::kMissingKey)) {
    Log(5, "No value for key [%s] in hive [%s] in %s : %d", key, hive, kMasterName, 10);
  } else if (logFailures && code != 0) {
    Log(5, "Failed to read value for key [%s] in hive [%s] from %s : %d", key, hive, kMasterName,
        code);
  }
  return MapMasterPCDError(code);
}

// Reads under cacheLock, also for a fresh handle that no other call shares. Unlike ReadMaster, an
// empty or null text is a success here and leaves out empty.
std::int32_t _KVXPCDService::ReadCache(PCDCacheStore* cache, std::string& out, const char* key,
                                       const char* hive, bool logFailures) {
  std::int32_t code;
  {
    CacheLockHold hold(cacheLock);
    const char* text = nullptr;
    code = PCDCacheStoreGetValue(cache, hive, key, &text);
    if (code == 0) {
      // Copied while the lock is held, because the text pointer comes from the store and is not
      // owned here.
      out.assign(text ? text : "");  // whole: the maximum length does not apply
    } else if (logFailures && code == 519) {
      // 519 is the cache's counterpart of master's code 10: the read worked but there is no value.
      Log(5, "No value for key [%s] in hive [%s] in %s : %d", key, hive, kCacheName, 519);
    } else if (logFailures) {
      Log(5, "Failed to read value for key [%s] in hive [%s] from %s : %d", key, hive, kCacheName,
          code);
    }
  }
  // The lock has been given back at this point, so a reported code can send its event without
  // holding it.
  return MapCachePCDError(code);
}

std::int32_t _KVXPCDService::ValueForKeyInSubDomain(std::string& out, const char* key,
                                                    const char* hive, std::uint32_t maxLength,
                                                    PCDStore store, bool freshSession) {
  const bool logFailures = LogsFailures(key, hive);
  if (!freshSession) {
    void* handle = StoreHandle(store);
    return store == 0 ? ReadMaster(static_cast<PCFClientSession*>(handle), out, key, hive,
                                   maxLength, logFailures)
                      : ReadCache(static_cast<PCDCacheStore*>(handle), out, key, hive, logFailures);
  }
  Log(5, "Using fresh session in ValueForKeyInSubDomain");
  if (store == 0) {
    PCFClientSession* session = nullptr;
    const std::int32_t opened = PCFClientOpenSession(&session);
    if (opened != 0 || session == nullptr) return MapMasterPCDError(opened);
    const std::int32_t result = ReadMaster(session, out, key, hive, maxLength, logFailures);
    // Closed without a commit: a read must not write back the payload files
    // it loaded on demand.
    MapMasterPCDError(PCFClientCloseSession(session, 0));
    return result;
  }
  PCDCacheStore* cache = nullptr;
  const std::int32_t opened = PCDCacheStoreOpen(0, &cache);
  if (opened != 0 || cache == nullptr) return MapCachePCDError(opened);
  const std::int32_t result = ReadCache(cache, out, key, hive, logFailures);
  MapCachePCDError(PCDCacheStoreClose(cache, 1));
  return result;
}

std::int32_t _KVXPCDService::ValueForKeyInSubDomainKeyParts(std::string& out,
                                                            const char* keyFirst,
                                                            const char* keySecond,
                                                            const char* hive,
                                                            std::uint32_t maxLength,
                                                            PCDStore store) {
  // The composed string is a local that lives until the call below returns, so passing its c_str()
  // is valid. The same holds for the other overloads that build a key or hive from two parts.
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  return ValueForKeyInSubDomain(out, key.c_str(), hive, maxLength, store, false);
}

std::int32_t _KVXPCDService::ValueForKeyInSubDomainHiveParts(std::string& out, const char* key,
                                                             const char* hiveFirst,
                                                             const char* hiveSecond,
                                                             std::uint32_t maxLength,
                                                             PCDStore store) {
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return ValueForKeyInSubDomain(out, key, hive.c_str(), maxLength, store, false);
}

std::int32_t _KVXPCDService::ValueForKeyInSubDomain(std::string& out, const char* keyFirst,
                                                    const char* keySecond, const char* hiveFirst,
                                                    const char* hiveSecond,
                                                    std::uint32_t maxLength, PCDStore store) {
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  // The overloads that take parts always use the shared handles, since they pass false for
  // freshSession.
  return ValueForKeyInSubDomain(out, key.c_str(), hive.c_str(), maxLength, store, false);
}

// Values are never logged (a configuration value may be a secret and the
// log file is world-readable): the failure lines name the key and the hive.
std::int32_t _KVXPCDService::SetValueForKeyInSubDomain(const char* value, const char* key,
                                                       const char* hive, PCDStore store) {
  const bool logFailures = LogsFailures(key, hive);
  void* handle = StoreHandle(store);
  if (store != 0) {
    std::int32_t code;
    {
      CacheLockHold hold(cacheLock);
      if (!hold.held()) return ToCode(PCDServiceResult::kCannotOpenStore);
      PCDCacheStore* cache = static_cast<PCDCacheStore*>(handle);
      code = PCDCacheStoreSetValue(cache, hive, key, value);
      if (code == 1) {
        if (logFailures) Log(5, "Failed to set value for key [%s] in hive [%s]: %d", key, hive, 1);
      } else if (code == 0 || code == 10) {
        // The store commits each write itself: a failed commit comes back
        // from the write as 10 and is told as the commit's failure.
        if (code == 0) code = PCDCacheStoreCommit(cache);
        if (code == 10 && logFailures) {
          Log(5, "Failed to set value for key [%s] in hive [%s]: %d", key, hive, 10);
        }
      } else if (logFailures) {
        Log(5, "Failed to set value for key [%s] in hive [%s] in %s : %d", key, hive, kCacheName,
            code);
      }
    }
    return MapCachePCDError(code);
  }
  PCFClientSession* session = static_cast<PCFClientSession*>(handle);
  std::int32_t code = PCFClientSetValueForKeyInSubDomain(session, value, key, hive);
  if (code == 1) {
    if (logFailures) Log(5, "Failed to set value for key [%s] in hive [%s]: %d", key, hive, 1);
  } else if (code == 0) {
    code = PCFClientCommitSession(session);
    if (code != 0) Log(5, "Failed to commit PCF in SetValueForKeyInSubDomain");
  } else if (logFailures) {
    Log(5, "Failed to set value for key [%s] in hive [%s] in %s : %d", key, hive, kMasterName,
        code);
  }
  return MapMasterPCDError(code);
}

std::int32_t _KVXPCDService::SetValueForKeyInSubDomainHiveParts(const char* value,
                                                                const char* key,
                                                                const char* hiveFirst,
                                                                const char* hiveSecond,
                                                                PCDStore store) {
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return SetValueForKeyInSubDomain(value, key, hive.c_str(), store);
}

std::int32_t _KVXPCDService::SetValueForKeyInSubDomainKeyParts(const char* value,
                                                               const char* keyFirst,
                                                               const char* keySecond,
                                                               const char* hive, PCDStore store) {
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  return SetValueForKeyInSubDomain(value, key.c_str(), hive, store);
}

std::int32_t _KVXPCDService::SetValueForKeyInSubDomain(const char* value, const char* keyFirst,
                                                       const char* keySecond,
                                                       const char* hiveFirst,
                                                       const char* hiveSecond, PCDStore store) {
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return SetValueForKeyInSubDomain(value, key.c_str(), hive.c_str(), store);
}

std::int32_t _KVXPCDService::RemoveKeyInSubDomain(const char* key, const char* hive,
                                                  PCDStore store) {
  const bool logFailures = LogsFailures(key, hive);
  if (store != 0) {
    PCDCacheStore* cache = OpenCachePCD();
    std::int32_t code;
    {
      CacheLockHold hold(cacheLock);
      if (!hold.held()) return ToCode(PCDServiceResult::kCannotOpenStore);
      code = PCDCacheStoreRemoveKey(cache, hive, key);
      if (code == 1) {
        if (logFailures) Log(3, "Failed to remove key [%s] in hive [%s]: %d", key, hive, 1);
      } else if (code == 0 || code == 10) {
        if (code == 0) code = PCDCacheStoreCommit(cache);  // a failed commit is 10 already
        if (code == 10 && logFailures) {
          Log(3, "Failed to remove key [%s] in hive [%s]: %d", key, hive, 10);
        }
      } else if (logFailures) {
        Log(3, "Failed to remove key [%s] in hive [%s]from %s : %d", key, hive, kCacheName, code);
      }
    }
    return MapCachePCDError(code);
  }
  PCFClientSession* session = OpenMasterPCD();
  std::int32_t code = PCFClientRemoveKeyInSubDomain(session, key, hive);
  if (code == 1) {
    if (logFailures) Log(3, "Failed to remove key [%s] in hive [%s]: %d", key, hive, 1);
  } else if (code == 0) {
    // A failed commit is the answer: the removal did not reach the file.
    code = PCFClientCommitSession(session);
    if (code != 0 && logFailures) Log(3, "Failed to commit PCF in RemoveKeyInSubDomain");
  } else if (logFailures) {
    Log(3, "Failed to remove key [%s] in hive [%s] from %s : %d", key, hive, kMasterName, code);
  }
  return MapMasterPCDError(code);
}

std::int32_t _KVXPCDService::RemoveKeyInSubDomainKeyParts(const char* keyFirst,
                                                          const char* keySecond,
                                                          const char* hive, PCDStore store) {
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  return RemoveKeyInSubDomain(key.c_str(), hive, store);
}

std::int32_t _KVXPCDService::RemoveKeyInSubDomainHiveParts(const char* key,
                                                           const char* hiveFirst,
                                                           const char* hiveSecond,
                                                           PCDStore store) {
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return RemoveKeyInSubDomain(key, hive.c_str(), store);
}

std::int32_t _KVXPCDService::RemoveKeyInSubDomain(const char* keyFirst, const char* keySecond,
                                                  const char* hiveFirst, const char* hiveSecond,
                                                  PCDStore store) {
  const std::string key = pcd::ComposePCDName(keyFirst, keySecond);
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return RemoveKeyInSubDomain(key.c_str(), hive.c_str(), store);
}

// The "{|}LC" marker in the hive silences the failure lines only: a removal
// or commit that failed is the answer either way.
std::int32_t _KVXPCDService::RemoveAllKeysInSubDomain(const char* hive, PCDStore store) {
  const bool logFailures = !pcd::HasLCMarker(hive);
  if (store != 0) {
    PCDCacheStore* cache = OpenCachePCD();
    std::int32_t code;
    {
      CacheLockHold hold(cacheLock);
      code = PCDCacheStoreRemoveHive(cache, hive);
      if (code != 0 && code != 10) {
        if (logFailures) Log(3, "Failed to remove all keys in hive [%s] : %d", hive, code);
      } else {
        if (code == 0) code = PCDCacheStoreCommit(cache);  // a failed commit is 10 already
        if (code == 10 && logFailures) {
          Log(3, "Failed to remove all keys in hive [%s]: %d", hive, 10);
        }
      }
    }
    return MapCachePCDError(code);
  }
  PCFClientSession* session = OpenMasterPCD();
  std::int32_t code = PCFClientRemoveAllKeysInSubDomain(session, hive);
  if (code != 0) {
    if (logFailures) Log(3, "Failed to remove all keys in hive [%s] : %d", hive, code);
    return MapMasterPCDError(code);
  }
  code = PCFClientCommitSession(session);
  if (code != 0) Log(3, "Failed to commit PCF during RemoveAllKeysInSubDomain");
  return MapMasterPCDError(code);
}

std::int32_t _KVXPCDService::AllKeysInSubDomain(std::vector<std::string>& out, const char* hive,
                                                PCDStore store) {
  void* handle = StoreHandle(store);
  if (store == 0) {
    const std::int32_t code =
        PCFClientAllKeysInSubDomain(static_cast<PCFClientSession*>(handle), &out, hive);
    return code == 0 ? ToCode(PCDServiceResult::kSuccess) : MapMasterPCDError(code);
  }
  PCDCacheStore* cache = static_cast<PCDCacheStore*>(handle);
  std::int32_t code;
  {
    CacheLockHold hold(cacheLock);
    char** list = nullptr;
    code = PCDCacheStoreAllKeys(cache, hive, &list);
    if (code == 0) {
      for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
      PCDCacheStoreFreeList(cache, list);
    }
  }
  return MapCachePCDError(code);
}

std::int32_t _KVXPCDService::AllKeysInSubDomain(std::vector<std::string>& out,
                                                const char* hiveFirst, const char* hiveSecond,
                                                PCDStore store) {
  const std::string hive = pcd::ComposePCDName(hiveFirst, hiveSecond);
  return AllKeysInSubDomain(out, hive.c_str(), store);
}

std::int32_t _KVXPCDService::AllSubDomains(std::vector<std::string>& out, PCDStore store) {
  void* handle = StoreHandle(store);
  if (store == 0) {
    const std::int32_t code = PCFClientAllSubDomains(static_cast<PCFClientSession*>(handle), &out);
    return code == 0 ? ToCode(PCDServiceResult::kSuccess) : MapMasterPCDError(code);
  }
  PCDCacheStore* cache = static_cast<PCDCacheStore*>(handle);
  std::int32_t code;
  {
    CacheLockHold hold(cacheLock);
    char** list = nullptr;
    code = PCDCacheStoreAllHives(cache, &list);
    if (code == 0) {
      for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
      PCDCacheStoreFreeList(cache, list);
    }
  }
  return MapCachePCDError(code);
}

std::int32_t _KVXPCDService::TestAccess() {
  if (OpenMasterPCD() == nullptr) return ToCode(PCDServiceResult::kSuccess);
  const std::int32_t set = SetValueForKeyInSubDomain("__PCD_TV", "__PCD_TK", "__PCD_SD", 0);
  if (set != 0) return set;
  return RemoveKeyInSubDomain("__PCD_TK", "__PCD_SD", 0);
}

std::int32_t _KVXPCDService::InstallDateInSubDomain(const char* hive, long* installDate) {
  if (installDate == nullptr) return ToCode(PCDServiceResult::kBadArgument);
  *installDate = -1;
  std::string text;
  if (ValueForKeyInSubDomain(text, "InstallDate", hive, 128, 0, false) != 0) {
    return ToCode(PCDServiceResult::kNotFound);
  }
  pcd::ParseInstallDate(text.c_str(), *installDate);
  return ToCode(PCDServiceResult::kSuccess);
}

std::int32_t _KVXPCDService::DefaultDriverPayload(std::string& out, const char* hive) {
  if (ValueForKeyInSubDomain(out, "DefaultDriverPayload", hive, 128, 0, false) != 0) {
    return ToCode(PCDServiceResult::kNotFound);
  }
  Log(4, "found driver code %s", out.c_str());
  return ToCode(PCDServiceResult::kSuccess);
}

std::int32_t _KVXPCDService::SubDomainExistsInMaster(const char* hive) {
  PCFClientSession* session = OpenMasterPCD();
  if (session == nullptr) return ToCode(PCDServiceResult::kMasterUnavailable);
  std::vector<std::string> keys;
  const std::int32_t listed = AllKeysInSubDomain(keys, hive, 0);
  if (listed != 0) {
    Log(5, "No hive [%s] in master", hive);
    return listed;
  }
  // The listing answers 0 also for a hive no file holds; the hive exists only
  // when, after its on-demand load, a loaded set holds a subdomain of exactly
  // that name (an emptied hive still does).
  std::vector<std::string> loaded;
  const bool known = PCFClientAllSubDomains(session, &loaded) == 0 &&
                     std::find(loaded.begin(), loaded.end(), hive ? hive : "") != loaded.end();
  if (!known || MasterUsingFile() == 0) {
    Log(5, "No hive [%s] in master", hive);
    return ToCode(PCDServiceResult::kNotFound);
  }
  return ToCode(PCDServiceResult::kSuccess);
}
