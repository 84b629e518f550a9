#include "analytics/number_text.h"

namespace velmo::qel::analytics {

std::string Int64ToString(std::int64_t value) { return std::to_string(value); }

std::string IntToString(std::int32_t value) { return std::to_string(value); }

}  // namespace velmo::qel::analytics
