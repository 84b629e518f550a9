// Result codes of the configuration-file client. The numbers are part of the
// interface: the PCFClient functions return them to the host.
#pragma once

namespace tavi::config {

enum class [[nodiscard]] PcfResult : int {
  kSuccess = 0,
  kNoMemory = 3,         // the payload code buffer or a session cannot be allocated
  kInvalidArgument = 4,  // a missing pointer, an empty text, a buffer size of 0
  kNotFound = 5,         // no file at the path, or no file in the folder holds the subdomain
  kOpenFailed = 6,       // a file cannot be opened or read; nothing to write
  kInvalidDocument = 7,  // not XML, a wrong root, not exactly one Payload child
  kNotElement = 8,       // a Payload, Other or Data node that is not an element
  kBadElement = 9,       // an element without a code, or not named Payload or Other
  kMissingKey = 10,      // a Data element without "key"; no such key; a failed on-demand load
  kWriteFailed = 12,     // a payload's file (or its mirror) cannot be written
  kBufferTooSmall = 13,  // the value's length is not less than the buffer size
  kNotUsingFile = 255,   // no loaded element took its code from a "defaultVelmoCode" entry
};

constexpr int ToCode(PcfResult result) { return static_cast<int>(result); }

}  // namespace tavi::config
