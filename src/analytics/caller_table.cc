/*
 * Maps a caller id to a fixed name by array index.
 */
#include "analytics/caller_table.h"

#include <array>

namespace velmo::qel::analytics {

namespace {

// The position is the id, so reordering renames callers: 7 gives "TAVILib", 8 is past the end.
constexpr std::array<const char*, 8> kCallerNames = {
    "KVXLib", "Nuvapp", "Quorrelin", "Ferroclient", "VesperineApp", "QXMZ", "ZHW", "TAVILib",
};

}  // namespace

const char* CallerNameForId(std::int32_t callerId) noexcept {
  if (callerId < 0 || static_cast<std::size_t>(callerId) >= kCallerNames.size()) return "Unknown";
  return kCallerNames[static_cast<std::size_t>(callerId)];
}

}  // namespace velmo::qel::analytics
