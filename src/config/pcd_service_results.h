// The PCD service's pure rules: how a store's result code becomes a service
// result (and whether the failure is reported as an error event), the two-part
// names, the "{|}LC" marker, the error event's entries and the install-date
// number. No I/O, no state; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/pcd_service_result.h"

namespace tavi::config {

namespace pcd {

// Event kinds (and store names) of the error event.
inline constexpr std::uint32_t kMasterEventKind = 1;  // "PCFClient"
inline constexpr std::uint32_t kCacheEventKind = 2;   // "Quarnel"

// A mapped code: the service result and whether the failure is reported.
struct MappedResult {
  PCDServiceResult result;
  bool reported;
};

// A PCF client code (the master store) mapped to the service's result.
MappedResult MapMasterCode(std::int32_t code) noexcept;
// A cache store code mapped to the service's result.
MappedResult MapCacheCode(std::int32_t code) noexcept;

// "PCFClient" for kind 1, "Quarnel" for any other kind.
const char* StoreNameForKind(std::uint32_t kind) noexcept;

// The first part alone when the second is empty, else first + "{|}" + second.
// Null parts count as empty. May throw std::bad_alloc.
std::string ComposePCDName(const char* first, const char* second);

// True when `text` (null: false) contains the marker "{|}LC", which turns
// failure logging off for the call that carries it.
bool HasLCMarker(const char* text) noexcept;

// The six entries of the error event that reports `code` of the store of
// `kind`. May throw std::bad_alloc.
std::map<std::string, std::string> PCDErrorEvent(std::int32_t code, std::uint32_t kind);

// Reads a decimal number the way the install date is read: leading white
// space skipped, an optional sign, digits up to the first non-digit. False
// (and `value` unchanged) when no digit follows; a number too large for a
// long is held at LONG_MAX or LONG_MIN.
bool ParseInstallDate(const char* text, long& value) noexcept;

}  // namespace pcd

}  // namespace tavi::config
