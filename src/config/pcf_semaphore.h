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

inline constexpr char kPcfSemaphoreName[] = "/PcfClientSemaphore";

// A session was created: the count rises, and the first one opens the
// semaphore (created with mode 0600 and value 1 when missing; when it cannot
// be opened, sessions work without cross-process exclusion).
void PcfSessionStarted();
// A session was destroyed: the count falls, and the last one lets go of the
// handle. The name is never unlinked: another process may be inside.
void PcfSessionEnded();
std::uint32_t PcfSessionCount();
// The open handle, or null. A guard keeps its copy alive after the last
// session let go.
std::shared_ptr<platform::NamedSemaphore> PcfSemaphoreHandle();
