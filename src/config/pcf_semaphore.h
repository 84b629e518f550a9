// Process-wide state of the PCF client: the number of live sessions and the
// handle of the cross-process semaphore "/PcfClientSemaphore". Both change
// under one process-wide mutex, so sessions may be created and destroyed on
// any threads. The mutex is a leaf (level 56 of the lock table in
// CONTRIBUTING.md): nothing is called while it is held.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class NamedSemaphore;
}

namespace tavi::config {

inline constexpr char kPcfSemaphoreName[] = "/PcfClientSemaphore";

// A session was created: the count rises, and the first one opens the
// semaphore (created with mode 0600 and value 1 when missing). A semaphore
// whose file belongs to neither root nor this process's user, or that others
// may write (platform/named_semaphore.h), is not used, and neither is one
// that cannot be opened: sessions then work without cross-process exclusion,
// each commit replacing its file atomically in a folder only root may write,
// so no other local user can make an operation wait. One error line per
// process says so (pcf_log.h).
void PcfSessionStarted();
// A session was destroyed: the count falls, and the last one lets go of the
// handle. The name is never unlinked: another process may be inside.
void PcfSessionEnded();
std::uint32_t PcfSessionCount();
// The open handle, or null. A guard keeps its copy alive after the last
// session let go.
std::shared_ptr<platform::NamedSemaphore> PcfSemaphoreHandle();

}  // namespace tavi::config

// In-process test hook: the next refusal is told again. Not for production
// use.
namespace tavi_test {
void forgetPcfSemaphoreRefusal();
}  // namespace tavi_test
