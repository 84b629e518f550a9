// ServiceSlot: the process-wide pointer that the getter of a one-per-process
// service consults. It is not a reference: it does not keep the service
// alive, and the concrete destructor clears it.
//
// Threads: every access holds the service lifecycle lock, so getters are
// serialised with last releases (whose destructors clear the slot).
// A slot is constant-initialised: it is empty before any code runs.
#pragma once

#include "services/service_lifecycle.h"

template <typename Service>
class ServiceSlot {
 public:
  constexpr ServiceSlot() = default;
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  // The getter pattern: retains and returns the stored instance, or makes
  // one with `make` (which hands back a new object with count 1), stores it
  // and returns it. Either way the caller receives one reference. An
  // exception from `make` reaches the caller and leaves the slot empty.
  template <typename Make>
  Service* GetOrCreate(Make&& make) {
    return GetOrCreate(static_cast<Make&&>(make), [](Service*) {});
  }

  // As above; `reuse` is applied to an existing instance before it is
  // returned (a getter whose arguments change the running service).
  template <typename Make, typename Reuse>
  Service* GetOrCreate(Make&& make, Reuse&& reuse) {
    ServiceLifecycleGuard lifecycle;
    if (instance_ != nullptr) {
      instance_->Retain();
      reuse(instance_);
      return instance_;
    }
    Service* created = make();
    instance_ = created;
    return created;
  }

  // From the concrete destructor: empties the slot if, and only if, it still
  // points at the object being destroyed.
  void ClearIfCurrent(const Service* dying) {
    ServiceLifecycleGuard lifecycle;
    if (instance_ == dying) instance_ = nullptr;
  }

  // The stored instance without a reference (tests and diagnostics).
  Service* Peek() const {
    ServiceLifecycleGuard lifecycle;
    return instance_;
  }

  // Stores another instance without touching any count (tests only).
  void ReplaceForTesting(Service* other) {
    ServiceLifecycleGuard lifecycle;
    instance_ = other;
  }

 private:
  Service* instance_ = nullptr;
};
