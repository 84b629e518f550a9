#include "dispatch/dispatch_client.h"

#include <string_view>

#include "foundation/strings.h"
#include "logging/client_lib_logger.h"

DispatchClient::~DispatchClient() = default;

std::shared_ptr<const EndpointMap> DispatchClient::EmptyEndpoints() {
  // One empty map for every session that has no entries of a scope.
  static const std::shared_ptr<const EndpointMap> empty = std::make_shared<const EndpointMap>();
  return empty;
}

int DispatchClient::initialize(const char* leid, int scope) {
  const DispatchTableResult loaded = loadLocalDispatchTable();
  // A failed load returns before any scope is selected, so currentEndpoints keeps its earlier
  // value, null on a new client.
  if (loaded != DispatchTableResult::kLoaded) return ToCode(loaded);
  return ToCode(setScope(leid, scope));
}

DispatchSessionResult DispatchClient::setScope(const char* leid, int scope) {
  dispatchLog()->info(kDispatchComponent, "Scope : [%d]", scope);
  if (scope == kDispatchScopeGM) {
    dispatchLog()->info(kDispatchComponent, "Setting scope to GM");
    currentEndpoints = &gmEndpoints;
    return DispatchSessionResult::kSuccess;
  }
  if (scope == kDispatchScopePR) {
    dispatchLog()->info(kDispatchComponent, "Setting scope to PR");
    currentEndpoints = &prEndpoints;
    return DispatchSessionResult::kSuccess;
  }
  // The pointer is not reset here: with a scope of 3, a map selected by an earlier call stays
  // selected.
  if (scope != kDispatchScopeByLeid) return DispatchSessionResult::kSuccess;

  if (leid == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "KQB Create Session initialization failed.");
    return DispatchSessionResult::kInvalidArgument;
  }
  // Only the identifier's last two characters choose the scope.
  const std::string_view identifier(leid);
  // The size test keeps size() - 2 from wrapping below zero, which would make substr throw.
  // "abcGM" gives "GM"; "M" gives an empty suffix and ends in the error below, as does "abcgm",
  // since case counts.
  const std::string_view suffix =
      identifier.size() >= 2 ? identifier.substr(identifier.size() - 2) : std::string_view();
  if (suffix == "GM") {
    dispatchLog()->info(kDispatchComponent, "Setting scope to GM");
    currentEndpoints = &gmEndpoints;
    return DispatchSessionResult::kSuccess;
  }
  if (suffix == "PR") {
    dispatchLog()->info(kDispatchComponent, "Setting scope to PR");
    currentEndpoints = &prEndpoints;
    return DispatchSessionResult::kSuccess;
  }
  dispatchLog()->error(kDispatchComponent, "Invalid licensing leid passed-[%s].", leid);
  return DispatchSessionResult::kInvalidArgument;
}

DispatchSessionResult DispatchClient::getEndpointAddr(const char* name, char** buffer,
                                                      std::uint32_t* length) {
  dispatchLog()->info(kDispatchComponent, "EndPoint requested: [%s]", name != nullptr ? name : "");
  static const std::string kNoValue;
  // A session without a selected map, a null name or a name not in the map
  // answers the empty text.
  const std::string* value = &kNoValue;
  if (const EndpointMap* map = current(); map != nullptr && name != nullptr) {
    const auto entry = map->find(std::string_view(name));
    if (entry != map->end()) value = &entry->second;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(value->size());
  if (length != nullptr) *length = size;
  dispatchLog()->info(kDispatchComponent, "Length of the URL: [%d]", static_cast<int>(size));
  if (buffer != nullptr && *buffer != nullptr) {
    // The caller's text holds length + 1 bytes, as the two-call protocol asks.
    StrLCopy(*buffer, static_cast<std::size_t>(size) + 1, value->c_str());
    dispatchLog()->info(kDispatchComponent, "URL found [%s]", *buffer);
  }
  dispatchLog()->info(kDispatchComponent, "Returning from getEndpointAddr: [%d]",
                      ToCode(DispatchSessionResult::kSuccess));
  return DispatchSessionResult::kSuccess;
}
