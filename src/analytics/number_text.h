// Decimal texts of the event queue: numbers to text for statements and logs,
// and the atoi-like reading of a column's text. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::qel::analytics {

// Plain decimal digits, a leading "-" for negative values, nothing else.
std::string Int64ToString(std::int64_t value);
std::string IntToString(std::int32_t value);

// Reads a number the way atoi does: leading white space skipped, an optional
// sign, then digits up to the first non-digit; 0 when there are none. A
// value beyond the 64-bit range saturates instead of overflowing.
// " 2026-12-19T14:35:24.000Z" gives 2026.
std::int64_t ParseLeadingInteger(const char* text);

}  // namespace velmo::qel::analytics
