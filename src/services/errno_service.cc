/*
 * Keeps one last-error value in an atomic inside a service object that is created and looked up
 * through gErrnoService, the slot its destructor also notifies.
 */
#include "services/errno_service.h"

#include "tavi/services.h"

namespace {

constinit ServiceSlot<_KVXErrnoService> gErrnoService;

}  // namespace

_KVXErrnoService::_KVXErrnoService() : lastError_(0) {}

_KVXErrnoService::~_KVXErrnoService() {
  gErrnoService.ClearIfCurrent(this);
  lastError_.store(0, std::memory_order_relaxed);
}

_KVXErrnoService* _KVXErrnoService::GetInstance() {
  return gErrnoService.GetOrCreate([] { return new _KVXErrnoService(); });
}

_KVXErrnoService* _KVXErrnoService::PeekInstance() { return gErrnoService.Peek(); }

void _KVXErrnoService::SetErrno(std::int32_t value) {
  // Relaxed order is enough because the value stands alone: no other data is published through it.
  lastError_.store(value, std::memory_order_relaxed);
}

std::int32_t _KVXErrnoService::GetErrno() const {
  return lastError_.load(std::memory_order_relaxed);
}

std::uint32_t _KVXErrnoService::GetType() { return KVXErrnoServiceGetType(); }
