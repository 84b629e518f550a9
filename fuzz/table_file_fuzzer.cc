// The dispatch table file through DispatchLibCreateSession: any bytes at
// "dispatchtable.xml" are read, parsed and checked without a crash, an
// overread or a hang, and a session that is made answers lookups.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_root.h"
#include "tavi/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavi_fuzz::WriteTable(data, size);
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  if (session != nullptr) {
    std::uint32_t length = 0xFFFFFFFFu;
    DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, &length);
    DispatchLibReleaseSession(&session);
  }
  return 0;
}
