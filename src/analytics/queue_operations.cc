// The three queue operations of DatabaseHandler: append, fetch under a
// lease, and the outcome of a delivery.
#include <algorithm>
#include <new>
#include <utility>

#include "analytics/database_handler.h"
#include "analytics/platform_queries.h"
#include "analytics/queue_process_state.h"
#include "analytics/queue_result.h"
#include "analytics/queue_rules.h"
#include "analytics/queue_schema.h"
#include "logging/client_lib_logger.h"
#include "foundation/entry_guard.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {
namespace {

ClientLibLogger* Log() { return analyticsLog(); }

// An exception (allocation, in practice) inside an operation becomes its
// result, 4, with a line naming the operation.
template <typename Body>
std::int32_t Guarded(const char* operation, Body&& body) noexcept {
  return GuardEntry(ToCode(QueueResult::OutOfMemory), std::forward<Body>(body), [operation]() noexcept {
    Log()->error(kAnalyticsComponent, "%s: out of memory", operation);
  });
}

// Runs `head` + "`index` IN (...)" over `indexes`, at most
// rules::kIndexesPerStatement at a time, with `leading` bound before the
// indexes. Stops at the first failing statement and answers its code.
std::int32_t RunOverIndexes(DatabaseHandler& handler, const char* head,
                            std::span<const SqlParameter> leading,
                            std::span<const std::int64_t> indexes) {
  std::vector<SqlParameter> parameters;
  // 1200 indexes run as statements of 500, 500 and 200; an empty list runs none and gives Success.
  // Batches done before a failing one are undone only by a transaction of the caller, as in
  // fetchEvents.
  for (std::size_t start = 0; start < indexes.size(); start += rules::kIndexesPerStatement) {
    std::size_t count = std::min(rules::kIndexesPerStatement, indexes.size() - start);
    // Drops the previous batch's indexes and puts the leading values first again, because the "?"
    // in the head comes before those of the IN list.
    parameters.assign(leading.begin(), leading.end());
    for (std::size_t i = 0; i < count; ++i) parameters.emplace_back(indexes[start + i]);
    std::string sql = schema::WithIndexList(head, count);
    std::int32_t code = handler.executeSQLForStringVal(sql.c_str(), nullptr, parameters);
    if (code != 0) return code;
  }
  return ToCode(QueueResult::Success);
}

// Rolls the fetch transaction back unless it was ended, on every way out
// (an exception included).
class FetchTransaction {
 public:
  explicit FetchTransaction(DatabaseHandler& handler) : handler_(handler) {}
  ~FetchTransaction() {
    // The guard keeps an exception inside the destructor, where it would end the process. The
    // result is dropped because a rollback after a failed BEGIN has nothing to undo and may itself
    // fail.
    if (open_) GuardEntry([&] { (void)handler_.executeSQLForStringVal(schema::kRollbackFetch, nullptr); });
  }
  FetchTransaction(const FetchTransaction&) = delete;
  FetchTransaction& operator=(const FetchTransaction&) = delete;
  void begun() { open_ = true; }
  void ended() { open_ = false; }

 private:
  DatabaseHandler& handler_;
  bool open_ = false;
};

}  // namespace

std::int32_t DatabaseHandler::queueEvent(const std::string& data, const std::string& analyticsType,
                                         const std::string& client) {
  static constexpr char kName[] = "queueEvent";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(&state.queueSemaphore, kName);
  if (!guard.busy() && db == nullptr) {
    Log()->error(kAnalyticsComponent, "%s called without ref", kName);
    return ToCode(QueueResult::NoConnection);
  }
  const std::int32_t code = guard.busy() ? ToCode(QueueResult::Busy) : Guarded(kName, [&] {
    std::string now;
    // No row without its time: the event is refused instead.
    if (!GetCurrentUTCTimestamp(now)) return ToCode(QueueResult::Failure);
    const std::string datetime = " " + now;
    const SqlParameter parameters[] = {analyticsType, data, datetime, client};
    return executeSQLForStringVal(schema::kInsertEvent, nullptr, parameters);
  });
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Unable to queue analytics event for client %s, error occured %d",
                 client.c_str(), code);
  } else {
    Log()->trace(kAnalyticsComponent, "Queued event successfully for %s", client.c_str());
  }
  return code;
}

// Selects pending rows, stamps them with the current time and commits, all in one transaction, so
// that two fetchers cannot lease the same row. Rows are added to `events` without clearing it, and
// an index already there gets the new text. On every failing code the map is left alone.
std::int32_t DatabaseHandler::fetchEvents(std::map<std::int64_t, std::string>& events,
                                          const std::string& analyticsType, std::int32_t limit) {
  static constexpr char kName[] = "fetchEvents";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(&state.queueSemaphore, kName);
  return Guarded(kName, [&] {
    if (guard.busy()) {
      Log()->error(kAnalyticsComponent, "Failed to SQL_BEGIN_QUEUEFETCH with error %d",
                   ToCode(QueueResult::Busy));
      return ToCode(QueueResult::Busy);
    }
    if (db == nullptr) {
      Log()->error(kAnalyticsComponent, "%s called without ref", kName);
      Log()->info(kAnalyticsComponent, "%s Completed", kName);
      return ToCode(QueueResult::NoConnection);
    }
    // Decided before BEGIN, so a fetch that can hand out nothing does not take the write lock.
    if (!rules::FetchesRows(limit)) {
      Log()->info(kAnalyticsComponent, "Got %d pending analytics events, processing", 0);
      Log()->info(kAnalyticsComponent, "%s Completed", kName);
      return ToCode(QueueResult::Success);
    }
    FetchTransaction transaction(*this);
    std::int32_t code = executeSQLForStringVal(schema::kBeginFetch, nullptr);
    transaction.begun();  // a failed BEGIN is rolled back too
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed to SQL_BEGIN_QUEUEFETCH with error %d", code);
      return code;
    }
    // Read once the write lock is held, so time spent waiting for it does not shorten the lease.
    // The same value serves as cutoff and stamp: at 10000 the cutoff is 9400, so a row seen at
    // 9399 is taken and one seen at 9400 is not. A row stamped 10000 is due again from 10601. New
    // rows have a `seentime` of 0 and qualify at once.
    const std::int64_t now = platform::currentTime().seconds;
    std::vector<AnalyticsEventRecord> records;
    {
      const SqlParameter parameters[] = {rules::LeaseCutoff(now), analyticsType,
                                         static_cast<std::int64_t>(limit)};
      code = executeSQLForDataList(schema::kSelectPending, records, parameters);
    }
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed in fetching pending events, Error %d", code);
      return code;
    }
    Log()->info(kAnalyticsComponent, "Got %d pending analytics events, processing",
                static_cast<int>(records.size()));
    if (!records.empty()) {
      std::vector<std::int64_t> indexes;
      indexes.reserve(records.size());
      for (const auto& record : records) indexes.push_back(record.index);
      const SqlParameter leading[] = {now};
      // If a later batch fails, the return rolls back the stamps of the earlier ones too, and all
      // the rows stay pending.
      code = RunOverIndexes(*this, schema::kMarkSeenHead, leading, indexes);
      if (code != 0) {
        Log()->error(kAnalyticsComponent, "Failed SQL_UPDATE_SEENTIME, Error %d", code);
        return code;
      }
    }
    code = executeSQLForStringVal(schema::kEndFetch, nullptr);
    // A failed commit leaves `transaction` open, so its destructor rolls back and no row is handed
    // out.
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed SQL_END_QUEUEFETCH, Error %d", code);
      return code;
    }
    // From here the destructor must not roll back, since the lease is already committed.
    transaction.ended();
    // Only a fetch whose lease was committed hands its rows out.
    for (auto& record : records) events[record.index] = std::move(record.data);
    Log()->info(kAnalyticsComponent, "%s Completed", kName);
    return ToCode(QueueResult::Success);
  });
}

// A delivered row is deleted; a failed one gets one more failure and keeps its `seentime`, so it
// is offered again only when its lease runs out. No transaction is opened here, so batches that
// succeeded before a failing one stay done. An empty list returns before the purge.
std::int32_t DatabaseHandler::updateEventStatus(const std::vector<std::int64_t>& indexes,
                                                bool success) {
  static constexpr char kName[] = "updateEventStatus";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  // Capped to fit the %d of the log lines. It counts the list as passed, repeats included.
  const int given = static_cast<int>(std::min<std::size_t>(indexes.size(), INT32_MAX));
  ScopedSemaphoreLock guard(&state.queueSemaphore, kName);
  Log()->info(kAnalyticsComponent, "Updating event status of %d events as %s", given,
              success ? "success" : "failed");
  const std::int32_t code = Guarded(kName, [&]() -> std::int32_t {
    if (guard.busy()) {
      Log()->error(kAnalyticsComponent, "Failed to update events %d, error occured %d", given,
                   ToCode(QueueResult::Busy));
      return ToCode(QueueResult::Busy);
    }
    if (db == nullptr) {
      Log()->error(kAnalyticsComponent, "%s called without ref", kName);
      return ToCode(QueueResult::NoConnection);
    }
    if (indexes.empty()) return ToCode(QueueResult::NoIndexes);
    // A repeated index changes its row once, as its repeated OR term did;
    // sorted and unique, the lists of several statements never overlap.
    std::vector<std::int64_t> unique(indexes);
    // std::unique removes only neighbouring repeats, so the list is sorted first: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7. Row 7 then gets one failure, not two, even when the list spans
    // several statements.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // A failed row whose `failure_count` was 50 goes to 51 here and is removed by the purge below
    // in the same call.
    const std::int32_t result =
        RunOverIndexes(*this, success ? schema::kDeleteHead : schema::kCountFailureHead, {}, unique);
    if (result != 0) {
      Log()->error(kAnalyticsComponent, "Failed to update events %d, error occured %d", given,
                   result);
    } else {
      Log()->trace(kAnalyticsComponent, "Updated %d event successfully", given);
    }
    // Whatever the update gave: rows that failed too often go.
    const std::int32_t purge = executeSQLForStringVal(schema::kPurgeFailed, nullptr);
    // A failed purge is only logged; the caller gets the result of the update. Rows left behind
    // meet the next purge.
    if (purge != 0) {
      Log()->error(kAnalyticsComponent, "Failed to delete failed events, error occured %d", purge);
    } else {
      // sqlite3_changes counts the rows of the latest finished change on the connection, so no
      // other statement may run between the purge and this line.
      Log()->trace(kAnalyticsComponent, "Deleted %d failed events event successfully",
                   sqlite3_changes(db));
    }
    return result;
  });
  Log()->info(kAnalyticsComponent, "%s Completed", kName);
  return code;
}

}  // namespace velmo::qel::analytics
