// The library's one reading of a decimal number from a text (a column's
// value, a stored setting): strtoll's rules, without atoi's undefined
// overflow. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

// Leading white space skipped, an optional sign, then digits up to the first
// non-digit; a value beyond the 64-bit range saturates at its end. None when
// `text` is null or holds no digits there (" - 5", "", "abc").
// " 2026-12-19T14:35:24.000Z" gives 2026.
std::optional<std::int64_t> ReadLeadingInteger(const char* text) noexcept;
