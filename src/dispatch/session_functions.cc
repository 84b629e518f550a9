// The C entry points of the dispatch sessions. Each body runs inside
// GuardEntry: an exception of the runtime (allocation) never reaches the host.
#include <memory>

#include "dispatch/dispatch_client.h"
#include "foundation/entry_guard.h"
#include "logging/client_lib_logger.h"
#include "tavi/dispatch.h"

extern "C" KVX_EXPORT DispatchClient* DispatchLibCreateSession(const char* leid,
                                                               int scope) noexcept {
  // Out of memory: the half-built session is freed on the way out, and the
  // host sees a failed creation.
  DispatchClient* created = GuardEntry<DispatchClient*>(nullptr, [&]() -> DispatchClient* {
    auto session = std::make_unique<DispatchClient>();
    return session->initialize(leid, scope) == 0 ? session.release() : nullptr;
  });
  if (created == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "DispatchLib Create Session initialization failed.");
  }
  return created;
}

extern "C" KVX_EXPORT int DispatchLibGetEndpointAddr(DispatchClient* session, const char* name,
                                                     char** buffer, uint32_t* length) noexcept {
  if (session == nullptr || length == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "Invalid session ");
    return ToCode(DispatchSessionResult::kInvalidArgument);
  }
  return GuardEntry(
      ToCode(DispatchSessionResult::kInvalidArgument),
      [&] { return ToCode(session->getEndpointAddr(name, buffer, length)); },
      [&]() noexcept {
        *length = 0;
        dispatchLog()->error(kDispatchComponent,
                             "Exception occured while getting the end point address.");
      });
}

extern "C" KVX_EXPORT int DispatchLibReleaseSession(DispatchClient** session) noexcept {
  if (session == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "Null session ");
    return ToCode(DispatchSessionResult::kInvalidArgument);
  }
  return GuardEntry(ToCode(DispatchSessionResult::kInvalidArgument), [&] {
    if (*session != nullptr) {
      delete *session;
      *session = nullptr;
    }
    return ToCode(DispatchSessionResult::kSuccess);
  });
}
