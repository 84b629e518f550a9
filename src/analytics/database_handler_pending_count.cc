// How many rows a fetch would hand out now: the number a delivery run sets
// out to deliver before it fetches its batches one at a time.
#include <algorithm>

#include "analytics/database_handler.h"
#include "analytics/number_text.h"
#include "analytics/queue_process_state.h"
#include "analytics/queue_result.h"
#include "analytics/queue_rules.h"
#include "analytics/scoped_semaphore_lock.h"
#include "foundation/entry_guard.h"
#include "foundation/leading_integer.h"
#include "logging/client_lib_logger.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {
namespace {

// The fetch's own condition (queue_schema.h, kSelectPending), counted.
// Parameters: lease cutoff, analytics type, limit.
constexpr char kCountPending[] =
    "SELECT count(*) FROM (SELECT 1 FROM `qel_analytics` WHERE (`seentime` < ? OR `seentime` IS "
    "NULL) AND `analytics_type` = ? LIMIT ?)";

}  // namespace

std::int32_t DatabaseHandler::countPendingEvents(const std::string& analyticsType,
                                                 std::int32_t limit, std::int32_t& count) {
  static constexpr char kName[] = "countPendingEvents";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, kName);
  if (guard.busy()) return ToCode(QueueResult::kBusy);
  if (db == nullptr) {
    analyticsLog()->error(kAnalyticsComponent, "%s called without ref", kName);
    return ToCode(QueueResult::kNoConnection);
  }
  if (!rules::FetchesRows(limit)) {
    count = 0;
    return ToCode(QueueResult::kSuccess);
  }
  return GuardEntry(ToCode(QueueResult::kOutOfMemory), [&] {
    const std::int64_t now = platform::currentTime().seconds;
    const SqlParameter parameters[] = {rules::LeaseCutoff(now), analyticsType,
                                       static_cast<std::int64_t>(limit)};
    std::string text;
    const std::int32_t code = executeSQLForStringVal(kCountPending, &text, parameters);
    if (code == 0) {
      count = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(ReadLeadingInteger(text.c_str()).value_or(0), 0, limit));
    }
    return code;
  });
}

}  // namespace velmo::qel::analytics
