// The one way the event queue runs SQL: prepare, bind, step, with the busy
// rule. Outside values reach SQLite only as bound parameters, so a statement
// text is always one of the queue's own templates, and that template (with
// its "?") is what a failure logs; the values never reach the log file.
//
// Busy rule: a try that meets SQLITE_BUSY sleeps 500 ms (the sixth one too)
// and the statement is tried again, at most six times in all. Rows reach the
// caller only from the try that succeeded: those collected by a failed try
// are dropped.
//
// Threads: the caller serialises use of the connection (the queue's process
// mutex does). Never throws past std::bad_alloc, which leaves the target as
// it was.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace velmo::qel::analytics {

using SqlParameter = std::variant<std::int64_t, std::string_view>;

// An SQLite-style row callback: target, column count, column texts (null for
// NULL), column names. A non-zero answer stops the statement.
using RowCallback = int (*)(void* target, int columnCount, char** values, char** names);

// Stands in for the 500 ms sleeps; null sleeps through the platform layer
// (which a test clock turns into an advance of that clock).
using BusySleeper = void (*)(std::int64_t milliseconds);

struct StatementRun {
  sqlite3* connection = nullptr;
  const char* sql = nullptr;     // one or more statements
  const char* runnerName = "";   // for "%s called without ref"
  std::span<const SqlParameter> parameters{};  // in order over every "?"
  RowCallback callback = nullptr;
  void* target = nullptr;
  BusySleeper sleeper = nullptr;
};

// Runs the statement and answers the queue result code: 10 without a
// connection or statement, else the SQLite result mapped (0 on success).
// Failures log "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s"
// and "Sql Query Failed %s." (the template) on the analytics channel.
[[nodiscard]] std::int32_t RunStatement(const StatementRun& run);

}  // namespace velmo::qel::analytics
