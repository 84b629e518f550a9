/*
 * Resets the logging state first, since only that step can refuse, then destroys the loader under
 * the same lock.
 */
#include "services/service_testing.h"

#include "services/logging_service.h"
#include "services/service_lifecycle.h"
#include "services/service_loader.h"

namespace tavi_test {

bool ResetServiceFramework() {
  ServiceLifecycleGuard lifecycle;
  if (!_KVXLoggingService::ResetSettingsForTesting()) return false;
  ServiceLoader::DestroyInstance();
  return true;
}

}  // namespace tavi_test
