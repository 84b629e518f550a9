// _KVXErrnoService: the process-wide holder of the last error value that a
// service reports. Created by the first KVXErrnoServiceCreate, destroyed by
// the release of its last reference; a later create builds a new one whose
// last error is 0.
//
// Threads: any; storing the value is a single 32-bit store.
#pragma once

#include <atomic>
#include <cstdint>

#include "tavi/kvx_service.h"
#include "services/service_slot.h"

struct _KVXErrnoService : public _KVXService {
 public:
  // The instance with one reference for the caller. An allocation failure
  // reaches the caller as std::bad_alloc.
  static _KVXErrnoService* GetInstance();
  // The instance without a reference, or null (tests and diagnostics).
  static _KVXErrnoService* PeekInstance();

  void SetErrno(std::int32_t value);
  // Nothing in the library reads the value back; tests do.
  std::int32_t GetErrno() const;
  std::uint32_t GetType() override;

 private:
  _KVXErrnoService();
  ~_KVXErrnoService() override;

  std::atomic<std::int32_t> lastError_;
};
