// ServiceHandle: how C++ code holds a service. It owns one reference and
// gives it back when it goes away; copies retain, moves transfer.
//
//   ServiceHandle<_KVXLoggingService> log =
//       ServiceHandle<_KVXLoggingService>::Adopt(_KVXLoggingService::GetInstance(nullptr));
//
// Threads: one handle is used by one thread at a time; distinct handles to
// the same service may live on any threads.
#pragma once

#include <utility>

template <typename Service>
class ServiceHandle {
 public:
  ServiceHandle() = default;

  // Takes over a reference the caller already holds (from a getter).
  static ServiceHandle Adopt(Service* service) {
    ServiceHandle handle;
    handle.service_ = service;
    return handle;
  }

  ServiceHandle(const ServiceHandle& other) : service_(other.service_) {
    if (service_ != nullptr) service_->Retain();
  }
  ServiceHandle(ServiceHandle&& other) noexcept
      : service_(std::exchange(other.service_, nullptr)) {}
  ServiceHandle& operator=(ServiceHandle other) noexcept {
    std::swap(service_, other.service_);
    return *this;
  }
  ~ServiceHandle() { reset(); }

  // Gives the reference back now.
  void reset() {
    if (Service* service = std::exchange(service_, nullptr)) service->Release();
  }
  // Hands the reference to the caller, who releases it.
  [[nodiscard]] Service* release() { return std::exchange(service_, nullptr); }

  Service* get() const { return service_; }
  Service* operator->() const { return service_; }
  explicit operator bool() const { return service_ != nullptr; }

 private:
  Service* service_ = nullptr;
};
