// The version rule of the dispatch table: dot-separated numeric components,
// compared as numbers, with missing trailing components counting as 0
// (1 = 1.0 = 1.0.0; 1.2 is older than 1.10). Pure; any thread.
#pragma once

#include <cstddef>

// The next component of `version` at `position` (strtol in base 10; no digits
// give 0), moving `position` past the "." that ends it; -1 when no character
// is left at `position`.
long NextVersionComponent(const char* version, std::size_t& position);

// -1 when `a` is older than `b`, 0 when equal, 1 when newer. A null text
// counts as empty.
int CompareVersions(const char* a, const char* b);
