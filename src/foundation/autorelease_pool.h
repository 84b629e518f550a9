// Autorelease pools: a no-op token on Linux, kept so that the code that runs
// on worker threads has the same shape everywhere.
#pragma once

void* CreateAutoreleasePool();
void ReleaseAutoreleasePool(void* pool);  // null is ignored

// A pool for the duration of a scope.
class AutoreleasePoolScope {
 public:
  AutoreleasePoolScope() : pool_(CreateAutoreleasePool()) {}
  ~AutoreleasePoolScope() { ReleaseAutoreleasePool(pool_); }
  AutoreleasePoolScope(const AutoreleasePoolScope&) = delete;
  AutoreleasePoolScope& operator=(const AutoreleasePoolScope&) = delete;

 private:
  void* pool_;
};
