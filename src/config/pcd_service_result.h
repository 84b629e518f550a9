// Results of the PCD service's operations. The numbers are the service's
// interface: hosts compare against them. The operations of the public
// header return plain integers; the library's code names the results here
// and converts them with ToCode where an operation returns.
#pragma once

#include <cstdint>

namespace tavi::config {

enum class [[nodiscard]] PCDServiceResult : std::int32_t {
  kSuccess = 0,
  // The master store cannot be opened (MasterUsingFile,
  // SubDomainExistsInMaster; the other operations fall back to the cache).
  kMasterUnavailable = 2,
  kDamagedFile = 3,  // master codes 6 and 7: a configuration file unreadable or not one
  // Master code 12 (a configuration file cannot be written); VerifyCacheStore
  // when the cache store is read-only.
  kNotWritable = 5,
  // Master code 4; cache codes 4, 5 and 6; a store byte above 1; no place for
  // the install date.
  kBadArgument = 6,
  // Master codes 8, 9 and 10; cache code 519; a read, listing or hive that
  // finds nothing.
  kNotFound = 7,
  kElementWithoutCode = 9,  // master code 11
  kBusyOrNoMemory = 14,     // master codes 2 and 3; cache codes 2, 3, 7 and 784
  // Master code 1; cache code 1; Open and OpenStore when the store cannot be
  // opened; a cache write or removal whose cacheLock is not held.
  kCannotOpenStore = 15,
  kCacheCommitFailed = 17,  // cache code 10
  // Cache codes 768 to 795, but 772, 784, 789 and 793.
  kCacheDatabaseError = 18,
  kNoFileHoldsHive = 19,  // master code 5
  kOtherFailure = -16,    // every other code, among them master code 255
};

[[nodiscard]] constexpr std::int32_t ToCode(PCDServiceResult result) {
  return static_cast<std::int32_t>(result);
}

}  // namespace tavi::config
