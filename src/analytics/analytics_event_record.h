// One row of the queue table `qel_analytics` as read back. Columns that are
// absent or null leave their field at the default (0 or empty). Indexes and
// times are 64-bit, so neither a long-lived queue nor a late clock wraps them.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::qel::analytics {

struct AnalyticsEventRecord {
  std::int64_t index = 0;
  std::string data;
  std::string analytics_type;
  std::int64_t datetime = 0;  // the stored time text read as a number: its year
  std::string client;
  std::int32_t failure_count = 0;
  std::int64_t seentime = 0;  // seconds since 1970 of the last hand-out; 0 never
};

}  // namespace velmo::qel::analytics
