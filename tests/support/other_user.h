// Running part of a test as another local user: in a forked child
// (child_process.h) of a root test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavi_test {

// Becomes user and group `id` for real (supplementary groups dropped, umask
// 022) and has the platform layer see that user as the effective one. False
// when the switch fails (not root).
bool BecomeUser(uid_t id);

// What a hostile local user does to a named semaphore of the library: makes
// `name` (a system name, "/...") writable by every user (0666) and takes
// it. 0 when it is held; else the step that failed: 1 the open, 2 the mode,
// 3 the take.
int CreateAndTakeOpenSemaphore(const std::string& name);

}  // namespace tavi_test
