#include "services/service_lifecycle.h"

#include "platform/never_destroyed.h"

std::recursive_mutex& ServiceLifecycleMutex() {
  // Never destroyed: a release may run while the process runs its exit handlers.
  static NeverDestroyed<std::recursive_mutex> mutex;
  return *mutex;
}
