#include "foundation/autorelease_pool.h"

#include <new>

namespace {

// Nothing is autoreleased on Linux; the token only gives the pool a lifetime
// that leak checkers can follow.
struct AutoreleasePool {
  char unused = 0;
};

}  // namespace

void* CreateAutoreleasePool() { return new (std::nothrow) AutoreleasePool; }

void ReleaseAutoreleasePool(void* pool) { delete static_cast<AutoreleasePool*>(pool); }
