#include "services/service_lifecycle.h"

std::recursive_mutex& ServiceLifecycleMutex() {
  // Leaked: a release may run while the process runs its exit handlers.
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}
