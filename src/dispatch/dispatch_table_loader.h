// Reading the dispatch table: DispatchClient::loadLocalDispatchTable
// (declared in dispatch_client.h) and the entry parser it uses. Any thread;
// the loader keeps the table it verified last (verified_table_cache.h).
#pragma once

#include <cstdint>

#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_result.h"

class TiXmlElement;

// Enters every child element of `table` into `map` (name -> text): kLoaded,
// or kMalformed for a null element or an empty name or value (entries stored
// before stay).
DispatchTableResult ParseEndpointTable(EndpointMap& map, const TiXmlElement* table);

// How many signature checks of dispatch tables this process has made (tests:
// dispatch_testing.h).
std::uint64_t DispatchTableSignatureChecks();
