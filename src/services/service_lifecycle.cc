#include "services/service_lifecycle.h"

#include "platform/never_destroyed.h"

RecursiveMutex& ServiceLifecycleMutex() {
  // Never destroyed: a release may run while the process runs its exit handlers.
  static NeverDestroyed<RecursiveMutex> mutex;
  return *mutex;
}
