// Result codes of the dispatch code. The numbers are part of the interface:
// the loader's codes are logged, the session codes returned to the host.
#pragma once

// Outcome of loading the dispatch table (DispatchClient::loadLocalDispatchTable).
enum class [[nodiscard]] DispatchTableResult : int {
  kLoaded = 0,
  kNoMainBundlePath = 1,
  // The folder next to the host is empty text, or the signature check could
  // not allocate its output buffer.
  kEmptyPathOrNoMemory = 2,
  // The maker's support folder is unavailable or the file is not there either.
  kNotFound = 3,
  kReadFailed = 4,  // unreadable or empty file
  // XML, root, versions, signature text, span markers, empty entries, or a
  // parsed DispatchTable element that is not the signed one.
  kMalformed = 5,
  kDigestFailed = 6,
  // Key build or decryption failed, or the decrypted length is not the
  // digest's.
  kKeyOrDecryptFailed = 7,
  // Decrypted bytes differ from the digest, no DispatchTable element, or a
  // Table without scope.
  kSignatureMismatch = 9,
};

// Results of the session functions and of DispatchClient::setScope.
enum class [[nodiscard]] DispatchSessionResult : int {
  kSuccess = 0,
  kInvalidArgument = 17,  // argument or scope-selection failure
};

[[nodiscard]] constexpr int ToCode(DispatchTableResult result) { return static_cast<int>(result); }
[[nodiscard]] constexpr int ToCode(DispatchSessionResult result) { return static_cast<int>(result); }
