// The C entry points of the dispatch sessions. Each body runs inside a guard:
// an exception of the runtime (allocation) never reaches the host.
#include <memory>

#include "dispatch/client_lib_logger.h"
#include "dispatch/dispatch_client.h"
#include "tavi/dispatch.h"

extern "C" KVX_EXPORT DispatchClient* DispatchLibCreateSession(const char* leid,
                                                               int scope) noexcept {
  try {
    auto session = std::make_unique<DispatchClient>();
    if (session->initialize(leid, scope) == 0) return session.release();
  } catch (...) {
    // Out of memory: the half-built session is freed on the way out, and the
    // host sees a failed creation.
  }
  dispatchLog()->fatal(kDispatchComponent, "DispatchLib Create Session initialization failed.");
  return nullptr;
}

extern "C" KVX_EXPORT int DispatchLibGetEndpointAddr(DispatchClient* session, const char* name,
                                                     char** buffer, uint32_t* length) noexcept {
  if (session == nullptr || length == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "Invalid session ");
    return ToCode(DispatchSessionResult::kInvalidArgument);
  }
  try {
    return ToCode(session->getEndpointAddr(name, buffer, length));
  } catch (...) {
    *length = 0;
    dispatchLog()->error(kDispatchComponent,
                         "Exception occured while getting the end point address.");
    return ToCode(DispatchSessionResult::kInvalidArgument);
  }
}

extern "C" KVX_EXPORT int DispatchLibReleaseSession(DispatchClient** session) noexcept {
  if (session == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "Null session ");
    return ToCode(DispatchSessionResult::kInvalidArgument);
  }
  if (*session != nullptr) {
    delete *session;
    *session = nullptr;
  }
  return ToCode(DispatchSessionResult::kSuccess);
}
