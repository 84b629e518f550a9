// The PCD service (its class is in the public header) and what only the
// library itself uses of it.
#pragma once

#include <cstdint>

#include "tavi/pcd_service.h"

// Hands a cache store message to the default logging service under the
// component "PCDService", as text (never as a format).
void PCDCacheStoreLogCallback(std::int32_t level, const char* message);
