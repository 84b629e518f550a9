// Test hooks of the dispatch code. Not for production use.
#pragma once

#include <cstdint>

namespace tavi_test {

// Drops the table this process verified last: the next session reads and
// verifies its file again.
void forgetVerifiedDispatchTable();

// How many signature checks of dispatch tables this process has made.
std::uint64_t dispatchTableSignatureChecks();

}  // namespace tavi_test
