// DispatchClient: one dispatch session. It loads and verifies the dispatch
// table when it is initialised, selects the endpoint map of one scope and
// answers the addresses of named endpoints.
//
// Threads: a client belongs to one caller at a time; different clients may
// be used on different threads at once (they share only the table verified
// last, which is immutable).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dispatch/dispatch_result.h"

// Names to addresses; looked up by C text without a copy of the name.
using EndpointMap = std::map<std::string, std::string, std::less<>>;

// Scope values of a session.
inline constexpr int kDispatchScopeByLeid = 0;  // by the identifier's last two characters
inline constexpr int kDispatchScopePR = 1;
inline constexpr int kDispatchScopeGM = 2;

struct DispatchClient {
 public:
  DispatchClient() = default;
  // Deleted through this destructor by DispatchLibReleaseSession.
  virtual ~DispatchClient();
  DispatchClient(const DispatchClient&) = delete;
  DispatchClient& operator=(const DispatchClient&) = delete;

  // Loads the table, then selects the scope: the loader's code when it
  // fails, else the result of setScope (0 or 17).
  [[nodiscard]] int initialize(const char* leid, int scope);

  // Finds "dispatchtable.xml", reads, parses and verifies it, and fills the
  // GM and PR maps from the verified bytes. While the file found keeps the
  // identity of the one verified last in this process, its entries are taken
  // without reading it again; the lines logged are the same either way.
  DispatchTableResult loadLocalDispatchTable();

  // 2 selects GM, 1 PR; 0 selects by the leid's suffix ("GM", "PR"); another
  // scope selects no map and still succeeds.
  DispatchSessionResult setScope(const char* leid, int scope);

  // The value of `name` in the selected map (a name not there has the empty
  // value) into `*length`; when `buffer` and `*buffer` are
  // non-null, the value and its terminator are copied into `*buffer`, which
  // must hold `*length` + 1 bytes. Without a selected map, or for a null
  // name, the value is the empty text. Always kSuccess. May throw
  // std::bad_alloc.
  DispatchSessionResult getEndpointAddr(const char* name, char** buffer, std::uint32_t* length);

  const EndpointMap& gm() const { return *gmEndpoints; }
  const EndpointMap& pr() const { return *prEndpoints; }
  const EndpointMap* current() const {
    return currentEndpoints != nullptr ? currentEndpoints->get() : nullptr;
  }

 private:
  // The entries are never changed once loaded: a session on the table
  // verified last shares that table's maps instead of copying them.
  std::shared_ptr<const EndpointMap> gmEndpoints = EmptyEndpoints();
  std::shared_ptr<const EndpointMap> prEndpoints = EmptyEndpoints();
  // The selected one of the two members above (a later load may replace the
  // map it holds).
  const std::shared_ptr<const EndpointMap>* currentEndpoints = nullptr;

  static std::shared_ptr<const EndpointMap> EmptyEndpoints();
};
