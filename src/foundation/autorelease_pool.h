// Autorelease pools: a no-op token on Linux, kept so that the code that runs
// on worker threads has the same shape everywhere.
#pragma once

void* CreateAutoreleasePool();
void ReleaseAutoreleasePool(void* pool);  // null is ignored
