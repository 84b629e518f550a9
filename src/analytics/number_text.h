// Decimal texts of the event queue: numbers to text for statements and logs
// (a column's text is read back with foundation/leading_integer.h). Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::qel::analytics {

// Plain decimal digits, a leading "-" for negative values, nothing else.
std::string Int64ToString(std::int64_t value);
std::string IntToString(std::int32_t value);

}  // namespace velmo::qel::analytics
