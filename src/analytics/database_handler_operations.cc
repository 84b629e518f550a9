// The queue operations of DatabaseHandler: append, fetch under a lease, the
// outcome of a delivery, and a delivery run's own steps: the outcome of one
// batch together with the fetch of the next (one transaction), the test that
// a fetched batch still holds its lease, and giving a batch back.
#include <algorithm>
#include <new>
#include <utility>

#include "analytics/database_handler.h"
#include "analytics/event_time_text.h"
#include "analytics/queue_process_state.h"
#include "analytics/queue_result.h"
#include "analytics/queue_rules.h"
#include "analytics/queue_schema.h"
#include "analytics/scoped_semaphore_lock.h"
#include "logging/client_lib_logger.h"
#include "foundation/entry_guard.h"
#include "foundation/leading_integer.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {
namespace {

ClientLibLogger* Log() { return analyticsLog(); }

// An exception (allocation, in practice) inside an operation becomes its
// result, 4, with a line naming the operation.
template <typename Body>
std::int32_t Guarded(const char* operation, Body&& body) noexcept {
  return GuardEntry(ToCode(QueueResult::kOutOfMemory), std::forward<Body>(body),
                    [operation]() noexcept {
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
  for (std::size_t start = 0; start < indexes.size(); start += rules::kIndexesPerStatement) {
    std::size_t count = std::min(rules::kIndexesPerStatement, indexes.size() - start);
    parameters.assign(leading.begin(), leading.end());
    for (std::size_t i = 0; i < count; ++i) parameters.emplace_back(indexes[start + i]);
    std::string sql = schema::WithIndexList(head, count);
    std::int32_t code = handler.executeSQLForStringVal(sql.c_str(), nullptr, parameters);
    if (code != 0) return code;
  }
  return ToCode(QueueResult::kSuccess);
}

// Rolls the fetch transaction back unless it was ended, on every way out
// (an exception included).
class FetchTransaction {
 public:
  explicit FetchTransaction(DatabaseHandler& handler) : handler_(handler) {}
  ~FetchTransaction() {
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

// The indexes sorted, each once: a repeated index changes its row once, as
// its repeated OR term did, and the lists of several statements never
// overlap.
std::vector<std::int64_t> SortedUnique(const std::vector<std::int64_t>& indexes) {
  std::vector<std::int64_t> unique(indexes);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  return unique;
}

// Inside an open transaction: reads up to `limit` + `following` pending rows
// of `analyticsType` into `records`, lowest index first, and leases the
// first `limit` of them at `now`; the rest are only read.
std::int32_t LeasePendingRows(DatabaseHandler& handler, const std::string& analyticsType,
                              std::int32_t limit, std::int32_t following, std::int64_t now,
                              std::vector<AnalyticsEventRecord>& records) {
  std::int32_t code;
  {
    const SqlParameter parameters[] = {
        rules::LeaseCutoff(now), analyticsType,
        static_cast<std::int64_t>(limit) + static_cast<std::int64_t>(following)};
    code = handler.executeSQLForDataList(schema::kSelectPending, records, parameters);
  }
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Failed in fetching pending events, Error %d", code);
    return code;
  }
  const std::size_t leased = std::min(records.size(), static_cast<std::size_t>(limit));
  Log()->info(kAnalyticsComponent, "Got %d pending analytics events, processing",
              static_cast<int>(leased));
  if (leased == 0) return ToCode(QueueResult::kSuccess);
  std::vector<std::int64_t> indexes;
  indexes.reserve(leased);
  for (std::size_t i = 0; i < leased; ++i) indexes.push_back(records[i].index);
  const SqlParameter leading[] = {now};
  code = RunOverIndexes(handler, schema::kMarkSeenHead, leading, indexes);
  if (code != 0) Log()->error(kAnalyticsComponent, "Failed SQL_UPDATE_SEENTIME, Error %d", code);
  return code;
}

// Deletes the rows (success) or raises their failure count, with the lines
// of updateEventStatus; `given` is the caller's count of indexes.
std::int32_t RecordOutcome(DatabaseHandler& handler, const std::vector<std::int64_t>& unique,
                           bool success, int given) {
  const std::int32_t code = RunOverIndexes(
      handler, success ? schema::kDeleteHead : schema::kCountFailureHead, {}, unique);
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Failed to update events %d, error occured %d", given, code);
  } else {
    Log()->trace(kAnalyticsComponent, "Updated %d event successfully", given);
  }
  return code;
}

// Removes the rows that failed more than 50 times.
std::int32_t PurgeFailedRows(DatabaseHandler& handler) {
  const std::int32_t code = handler.executeSQLForStringVal(schema::kPurgeFailed, nullptr);
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Failed to delete failed events, error occured %d", code);
  } else {
    Log()->trace(kAnalyticsComponent, "Deleted %d failed events event successfully",
                 sqlite3_changes(handler.connection()));
  }
  return code;
}

// The rows of a list that still carry the lease written at a given time.
// Parameters: the lease time, then the indexes.
constexpr char kSelectLeasedHead[] =
    "SELECT `index` FROM `qel_analytics` WHERE `seentime` = ? AND ";
// Changes whenever another connection commits to the file.
constexpr char kDataVersion[] = "PRAGMA data_version";
// Makes those rows pending again at once. Parameters: the same.
constexpr char kReleaseLeasedHead[] =
    "UPDATE `qel_analytics` SET `seentime` = 0 WHERE `seentime` = ? AND ";

}  // namespace

std::int32_t DatabaseHandler::queueEvent(const std::string& data, const std::string& analyticsType,
                                         const std::string& client) {
  static constexpr char kName[] = "queueEvent";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, kName);
  if (!guard.busy() && db == nullptr) {
    Log()->error(kAnalyticsComponent, "%s called without ref", kName);
    return ToCode(QueueResult::kNoConnection);
  }
  const std::int32_t code = guard.busy() ? ToCode(QueueResult::kBusy) : Guarded(kName, [&] {
    std::string now;
    // No row without its time: the event is refused instead.
    if (!GetCurrentUTCTimestamp(now)) return ToCode(QueueResult::kFailure);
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

std::int32_t DatabaseHandler::fetchEvents(std::map<std::int64_t, std::string>& events,
                                          const std::string& analyticsType, std::int32_t limit) {
  static constexpr char kName[] = "fetchEvents";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, kName);
  return Guarded(kName, [&] {
    if (guard.busy()) {
      Log()->error(kAnalyticsComponent, "Failed to SQL_BEGIN_QUEUEFETCH with error %d",
                   ToCode(QueueResult::kBusy));
      return ToCode(QueueResult::kBusy);
    }
    if (db == nullptr) {
      Log()->error(kAnalyticsComponent, "%s called without ref", kName);
      Log()->info(kAnalyticsComponent, "%s Completed", kName);
      return ToCode(QueueResult::kNoConnection);
    }
    if (!rules::FetchesRows(limit)) {
      Log()->info(kAnalyticsComponent, "Got %d pending analytics events, processing", 0);
      Log()->info(kAnalyticsComponent, "%s Completed", kName);
      return ToCode(QueueResult::kSuccess);
    }
    FetchTransaction transaction(*this);
    std::int32_t code = executeSQLForStringVal(schema::kBeginFetch, nullptr);
    transaction.begun();  // a failed BEGIN is rolled back too
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed to SQL_BEGIN_QUEUEFETCH with error %d", code);
      return code;
    }
    const std::int64_t now = platform::currentTime().seconds;
    std::vector<AnalyticsEventRecord> records;
    code = LeasePendingRows(*this, analyticsType, limit, 0, now, records);
    if (code != 0) return code;
    code = executeSQLForStringVal(schema::kEndFetch, nullptr);
    if (code != 0) {
      Log()->error(kAnalyticsComponent, "Failed SQL_END_QUEUEFETCH, Error %d", code);
      return code;
    }
    transaction.ended();
    // Only a fetch whose lease was committed hands its rows out.
    for (auto& record : records) events[record.index] = std::move(record.data);
    Log()->info(kAnalyticsComponent, "%s Completed", kName);
    return ToCode(QueueResult::kSuccess);
  });
}

namespace {

// The frame both status updates share: the process mutex and the queue
// semaphore, the opening line, the answers for a busy semaphore, no
// connection and no index, and the closing line; `body` gets the indexes
// sorted without repeats and their count as logged.
template <typename Connected, typename Body>
std::int32_t UnderStatusUpdate(const char* name, const std::vector<std::int64_t>& indexes,
                               bool success, Connected connected, Body body) {
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  const int given = static_cast<int>(std::min<std::size_t>(indexes.size(), INT32_MAX));
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, name);
  Log()->info(kAnalyticsComponent, "Updating event status of %d events as %s", given,
              success ? "success" : "failed");
  const std::int32_t code = Guarded(name, [&]() -> std::int32_t {
    if (guard.busy()) {
      Log()->error(kAnalyticsComponent, "Failed to update events %d, error occured %d", given,
                   ToCode(QueueResult::kBusy));
      return ToCode(QueueResult::kBusy);
    }
    if (!connected()) {
      Log()->error(kAnalyticsComponent, "%s called without ref", name);
      return ToCode(QueueResult::kNoConnection);
    }
    if (indexes.empty()) return ToCode(QueueResult::kNoIndexes);
    return body(SortedUnique(indexes), given);
  });
  Log()->info(kAnalyticsComponent, "%s Completed", name);
  return code;
}

}  // namespace

std::int32_t DatabaseHandler::updateEventStatus(const std::vector<std::int64_t>& indexes,
                                                bool success) {
  return UnderStatusUpdate(
      "updateEventStatus", indexes, success, [this] { return db != nullptr; },
      [&](const std::vector<std::int64_t>& unique, int given) -> std::int32_t {
        const std::int32_t result = RecordOutcome(*this, unique, success, given);
        // Whatever the update gave: rows that failed too often go.
        static_cast<void>(PurgeFailedRows(*this));
        return result;
      });
}

std::int32_t DatabaseHandler::updateStatusAndFetchEvents(
    const std::vector<std::int64_t>& indexes, bool success, const std::string& analyticsType,
    std::int32_t limit, std::int32_t followingLimit, LeasedBatch& batch) {
  return UnderStatusUpdate(
      "updateStatusAndFetchEvents", indexes, success, [this] { return db != nullptr; },
      [&](const std::vector<std::int64_t>& unique, int given) -> std::int32_t {
        // One transaction, one commit: the outcome, the purge and the next
        // lease are written together or not at all.
        FetchTransaction transaction(*this);
        std::int32_t result = executeSQLForStringVal(schema::kBeginFetch, nullptr);
        transaction.begun();  // a failed BEGIN is rolled back too
        if (result != 0) {
          Log()->error(kAnalyticsComponent, "Failed to SQL_BEGIN_QUEUEFETCH with error %d",
                       result);
          return result;
        }
        result = RecordOutcome(*this, unique, success, given);
        if (result != 0) return result;
        result = PurgeFailedRows(*this);
        if (result != 0) return result;
        const std::int64_t now = platform::currentTime().seconds;
        const std::int32_t leased = std::max(limit, 0);
        const std::int32_t read = leased > 0 ? std::max(followingLimit, 0) : 0;
        std::vector<AnalyticsEventRecord> records;
        if (leased > 0) {
          result = LeasePendingRows(*this, analyticsType, leased, read, now, records);
          if (result != 0) return result;
        }
        result = executeSQLForStringVal(schema::kEndFetch, nullptr);
        if (result != 0) {
          Log()->error(kAnalyticsComponent, "Failed SQL_END_QUEUEFETCH, Error %d", result);
          return result;
        }
        transaction.ended();
        LeasedBatch fetched;
        fetched.leaseTime = now;
        for (std::size_t i = 0; i < records.size(); ++i) {
          auto& into = i < static_cast<std::size_t>(leased) ? fetched.events : fetched.following;
          into[records[i].index] = std::move(records[i].data);
        }
        // What the file's version is now, with this commit: a later read
        // that finds it unchanged knows that no other connection has written
        // since.
        std::string version;
        if (executeSQLForStringVal(kDataVersion, &version) == 0 && !version.empty()) {
          fetched.dataVersion = ReadLeadingInteger(version.c_str()).value_or(0);
        }
        batch = std::move(fetched);
        return ToCode(QueueResult::kSuccess);
      });
}

std::int32_t DatabaseHandler::retainLeasedEvents(LeasedBatch& batch) {
  static constexpr char kName[] = "retainLeasedEvents";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, kName);
  if (guard.busy()) return ToCode(QueueResult::kBusy);
  if (db == nullptr) {
    Log()->error(kAnalyticsComponent, "%s called without ref", kName);
    return ToCode(QueueResult::kNoConnection);
  }
  return Guarded(kName, [&] {
    // A lease that has run out holds nothing, whoever may have the rows now.
    if (batch.leaseTime < rules::LeaseCutoff(platform::currentTime().seconds)) {
      batch.events.clear();
      return ToCode(QueueResult::kSuccess);
    }
    if (batch.events.empty()) return ToCode(QueueResult::kSuccess);
    // Only another connection can have changed the rows: this one leases
    // no row that is under a lease, nor records an outcome for one it did
    // not fetch.
    std::string version;
    if (batch.dataVersion >= 0 && executeSQLForStringVal(kDataVersion, &version) == 0 &&
        !version.empty() && ReadLeadingInteger(version.c_str()).value_or(0) == batch.dataVersion) {
      return ToCode(QueueResult::kSuccess);
    }
    std::vector<std::int64_t> indexes;
    indexes.reserve(batch.events.size());
    for (const auto& entry : batch.events) indexes.push_back(entry.first);
    std::vector<AnalyticsEventRecord> held;
    std::vector<SqlParameter> parameters;
    for (std::size_t start = 0; start < indexes.size(); start += rules::kIndexesPerStatement) {
      const std::size_t count = std::min(rules::kIndexesPerStatement, indexes.size() - start);
      parameters.assign({SqlParameter{batch.leaseTime}});
      for (std::size_t i = 0; i < count; ++i) parameters.emplace_back(indexes[start + i]);
      const std::string sql = schema::WithIndexList(kSelectLeasedHead, count);
      const std::int32_t code = executeSQLForDataList(sql.c_str(), held, parameters);
      if (code != 0) {
        Log()->error(kAnalyticsComponent, "Failed to read the lease of %d events, Error %d",
                     static_cast<int>(count), code);
        return code;
      }
    }
    std::vector<std::int64_t> kept;
    kept.reserve(held.size());
    for (const auto& record : held) kept.push_back(record.index);
    std::sort(kept.begin(), kept.end());
    std::erase_if(batch.events, [&](const auto& entry) {
      return !std::binary_search(kept.begin(), kept.end(), entry.first);
    });
    return ToCode(QueueResult::kSuccess);
  });
}

std::int32_t DatabaseHandler::releaseEvents(const std::vector<std::int64_t>& indexes,
                                            std::int64_t leaseTime) {
  static constexpr char kName[] = "releaseEvents";
  QueueProcessState& state = queueProcessState();
  MutexLock hold(state.mutex);
  const int given = static_cast<int>(std::min<std::size_t>(indexes.size(), INT32_MAX));
  ScopedSemaphoreLock guard(state, QueueSemaphoreKind::kQueue, kName);
  const std::int32_t code = Guarded(kName, [&]() -> std::int32_t {
    if (guard.busy()) return ToCode(QueueResult::kBusy);
    if (db == nullptr) {
      Log()->error(kAnalyticsComponent, "%s called without ref", kName);
      return ToCode(QueueResult::kNoConnection);
    }
    if (indexes.empty()) return ToCode(QueueResult::kNoIndexes);
    const SqlParameter leading[] = {leaseTime};
    return RunOverIndexes(*this, kReleaseLeasedHead, leading, SortedUnique(indexes));
  });
  if (code != 0) {
    Log()->error(kAnalyticsComponent, "Failed to give back %d events, error occured %d", given,
                 code);
  } else {
    Log()->trace(kAnalyticsComponent, "Gave back %d events", given);
  }
  return code;
}

}  // namespace velmo::qel::analytics
