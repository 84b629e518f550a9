// The C entry points of the service framework. Each accepts a null service
// silently, and each body runs inside GuardEntry, so no exception escapes.
#include <new>

#include "foundation/entry_guard.h"
#include "services/errno_service.h"
#include "tavi/kvx_service.h"
#include "services/logging_service.h"
#include "tavi/services.h"

extern "C" {

KVXService* KVXServiceRetain(KVXService* service) noexcept {
  if (service == nullptr) return nullptr;
  // A service's Retain returns the service itself.
  return GuardEntry<KVXService*>(nullptr,
                                 [&] { return static_cast<KVXService*>(service->Retain()); });
}

void KVXServiceRelease(KVXService* service) noexcept {
  if (service == nullptr) return;
  GuardEntry([&] { service->Release(); });
}

void KVXLoggingServiceLog(KVXLoggingService* service, const char* component, int32_t level,
                          const char* tag, const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  KVXLoggingServiceLogV(service, component, level, tag, format, arguments);
  va_end(arguments);
}

void KVXLoggingServiceLogV(KVXLoggingService* service, const char* component, int32_t level,
                           const char* tag, const char* format, va_list arguments) noexcept {
  if (service != nullptr) {
    GuardEntry([&] { service->LogV(component, level, tag, format, arguments); });
    return;
  }
  // No service: the default instance, created for this one message when
  // nobody else holds it. Out of memory: the message is dropped.
  GuardEntry([&] {
    _KVXLoggingService* instance = _KVXLoggingService::GetInstance(nullptr);
    instance->LogV(component, level, tag, format, arguments);
    KVXServiceRelease(instance);
  });
}

uint32_t KVXLoggingServiceGetType(void) noexcept { return KVX_LOGGING_SERVICE_TYPE; }

KVXErrnoService* KVXErrnoServiceCreate(void) noexcept {
  return GuardEntry<KVXErrnoService*>(nullptr, [] { return _KVXErrnoService::GetInstance(); });
}

void KVXErrnoServiceSetErrno(KVXErrnoService* service, int32_t value) noexcept {
  if (service == nullptr) return;
  GuardEntry([&] { service->SetErrno(value); });
}

uint32_t KVXErrnoServiceGetType(void) noexcept { return KVX_ERRNO_SERVICE_TYPE; }

}  // extern "C"
