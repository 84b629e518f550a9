// The pure decisions of the event queue: how often a busy statement is tried,
// the lease of a handed-out row, the fetch limit and the size of index lists.
// (The purge threshold, more than 50 failures, is the purge statement's own.)
// No I/O; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo::qel::analytics::rules {

// A statement that meets a busy database sleeps this long after every busy
// try (the last one included) ...
inline constexpr std::int64_t kBusyRetrySleepMilliseconds = 500;
// ... and is tried at most this often.
inline constexpr int kMaxStatementTries = 6;
// A semaphore wait gives up on its holder after this long.
inline constexpr std::int64_t kSemaphoreWaitBoundMilliseconds = 30000;
// The busy timeout of the connection.
inline constexpr int kBusyTimeoutMilliseconds = 2000;

// Whether a statement that has now met `busyResults` busy answers is tried again.
constexpr bool TryAgainAfterBusy(int busyResults) { return busyResults < kMaxStatementTries; }

// A row handed out at `seentime` is handed out again only once it is older
// than the lease.
inline constexpr std::int64_t kLeaseSeconds = 600;
// Rows whose `seentime` is below this cutoff are pending at `now`.
constexpr std::int64_t LeaseCutoff(std::int64_t now) { return now - kLeaseSeconds; }

// A fetch with a limit of 0 or less hands out nothing (SQLite would read a
// negative LIMIT as no limit at all).
constexpr bool FetchesRows(std::int32_t limit) { return limit > 0; }

// Index lists are bound this many at a time, below every SQLite build's
// parameter limit; a longer list runs as several statements.
inline constexpr std::size_t kIndexesPerStatement = 500;

}  // namespace velmo::qel::analytics::rules
