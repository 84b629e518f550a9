#include "dispatch/dispatch_testing.h"

#include "dispatch/dispatch_table_loader.h"
#include "dispatch/verified_table_cache.h"

namespace tavi_test {

void forgetVerifiedDispatchTable() { ForgetVerifiedDispatchTable(); }

std::uint64_t dispatchTableSignatureChecks() { return DispatchTableSignatureChecks(); }

}  // namespace tavi_test
