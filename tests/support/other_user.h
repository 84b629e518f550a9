// Running part of a test as another local user: in a forked child
// (child_process.h) of a root test process.
#pragma once

#include <sys/types.h>

namespace tavi_test {

// Becomes user and group `id` for real (supplementary groups dropped, umask
// 022) and has the platform layer see that user as the effective one. False
// when the switch fails (not root).
bool BecomeUser(uid_t id);

}  // namespace tavi_test
