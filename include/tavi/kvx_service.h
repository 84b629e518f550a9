#ifndef __cplusplus
#error "tavi/kvx_service.h is a C++ header (C++11 or later)"
#endif
// _KVXService: the base of every concrete service. Its construction obtains
// the process-wide ServiceLoader, so the first service constructed in a
// process creates the loader, which then lives until the process ends.
//
// Concrete services are created by their getters only (see service_slot.h
// for the getter of a one-per-process service) and given back with Release
// (C code: KVXServiceRelease; C++ code: ServiceHandle).
#pragma once

#include "tavi/kvx_ref_object.h"

class ServiceLoader;

struct _KVXService : public KVXRefObject {
 public:
  // The process-wide loader; not owned.
  ServiceLoader* GetLoader() const { return loader_; }

 protected:
  // Must run under the service lifecycle lock (every getter holds it).
  _KVXService();
  ~_KVXService() override;

 private:
  ServiceLoader* loader_;
};
