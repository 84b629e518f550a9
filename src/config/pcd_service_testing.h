// Test hook of the PCD service: the library-internal operations of
// _KVXPCDService that tests and benchmarks reach (a host never can: they are
// private and not exported). Not for production use.
#pragma once

#include <cstdint>

#include "config/pcd_service.h"

namespace tavi_test {

struct PCDServiceAccess {
  // The single instance without a reference, or null.
  static _KVXPCDService* PeekInstance() { return _KVXPCDService::PeekInstance(); }
  // The service's own master session (opened on first use), or null.
  static PCFClientSession* OpenMasterPCD(_KVXPCDService& service) {
    return service.OpenMasterPCD();
  }
  static std::int32_t MasterUsingFile(_KVXPCDService& service) { return service.MasterUsingFile(); }
  // A store's code through the service's mapping, reported as the service
  // reports it.
  static std::int32_t MapMasterPCDError(_KVXPCDService& service, std::int32_t code) {
    return service.MapMasterPCDError(code);
  }
  static std::int32_t MapCachePCDError(_KVXPCDService& service, std::int32_t code) {
    return service.MapCachePCDError(code);
  }
};

}  // namespace tavi_test
