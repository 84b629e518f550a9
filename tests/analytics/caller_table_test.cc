/*
 * Checks the lookup from caller id to client name: ids 0 to 7 have names of their own, and each
 * other id tried, negative and extreme values included, must give "Unknown" and not an index
 * outside the table.
 */
#include "analytics/caller_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace velmo::qel::analytics {
namespace {

TEST(CallerTableTest, NamesByCallerId) {
  const struct {
    std::int32_t id;
    const char* name;
  } rows[] = {
      {0, "KVXLib"},        {1, "Nuvapp"},        {2, "Quorrelin"}, {3, "Ferroclient"},
      {4, "VesperineApp"},  {5, "QXMZ"},          {6, "ZHW"},       {7, "TAVILib"},
      {8, "Unknown"},       {9, "Unknown"},       {255, "Unknown"}, {-1, "Unknown"},
      {INT_MIN, "Unknown"}, {INT_MAX, "Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_STREQ(CallerNameForId(row.id), row.name);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
