/*
 * Runs a text of one or more SQL statements as repeated whole tries. RunStatement starts each try
 * with empty CollectedRows; TryOnce prepares, binds and steps the statements in turn and buffers
 * their rows, and Deliver passes these to the callback once the whole try has succeeded. A try
 * that ends busy therefore leaves no rows with the caller, and the next one starts again at the
 * first statement of the text.
 */
#include "analytics/statement_runner.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/queue_result.h"
#include "analytics/queue_rules.h"
#include "foundation/sqlite_handles.h"
#include "logging/client_lib_logger.h"
#include "platform/clock.h"

namespace velmo::qel::analytics {
namespace {

// The rows of one try, kept until the try has succeeded.
struct CollectedRows {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

struct TryOutcome {
  int result = SQLITE_OK;
  std::string message;  // SQLite's message of a failed try
};

// `next` runs on across the statements of one text: with two statements of two "?" each, the first
// takes parameters 0 and 1, the second 2 and 3. A list that runs out answers SQLITE_RANGE.
int BindAll(sqlite3_stmt* statement, std::span<const SqlParameter> parameters,
            std::size_t& next) {
  // This is the largest parameter number, not the number of places: a text that uses ?1, ?2 and a
  // repeated ?3 answers 3 and takes three values.
  int count = sqlite3_bind_parameter_count(statement);
  for (int position = 1; position <= count; ++position) {
    if (next >= parameters.size()) return SQLITE_RANGE;
    const SqlParameter& value = parameters[next++];
    int rc;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, position, *number);
    } else {
      std::string_view text = std::get<std::string_view>(value);
      // SQLITE_STATIC: the caller's text outlives the statement.
      rc = sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

bool IsBlank(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return *text == '\0';
}

TryOutcome TryOnce(const StatementRun& run, CollectedRows& collected) {
  const char* remaining = run.sql;
  std::size_t nextParameter = 0;
  // Copies the message at once, since later SQLite calls on the connection may overwrite it.
  auto failed = [&](int rc) { return TryOutcome{rc, sqlite3_errmsg(run.connection)}; };
  while (remaining != nullptr && *remaining != '\0') {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(run.connection, remaining, -1, &raw, &tail);
    SqliteStatement statement(raw);
    if (rc != SQLITE_OK) return failed(rc);
    remaining = tail;
    if (!statement) continue;  // white space or a comment
    rc = BindAll(statement.get(), run.parameters, nextParameter);
    // Checked before the last statement runs, so a mismatch changes nothing.
    if (rc == SQLITE_OK && IsBlank(remaining) && nextParameter != run.parameters.size()) {
      rc = SQLITE_RANGE;
    }
    if (rc != SQLITE_OK) return TryOutcome{rc, "parameter count does not match the statement"};
    for (;;) {
      rc = sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failed(rc);
      if (run.callback == nullptr) continue;
      int columns = sqlite3_column_count(statement.get());
      if (collected.names.empty()) {
        for (int i = 0; i < columns; ++i) {
          const char* name = sqlite3_column_name(statement.get(), i);
          collected.names.emplace_back(name ? name : "");
        }
      }
      auto& row = collected.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        const auto* text =
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
        if (text != nullptr) {
          // The byte count is asked for after the text, so it measures the UTF-8 form that was
          // just fetched.
          row.emplace_back(std::string(text, static_cast<std::size_t>(
                                                  sqlite3_column_bytes(statement.get(), i))));
        } else {
          row.emplace_back(std::nullopt);
        }
      }
    }
  }
  if (nextParameter != run.parameters.size()) {
    return TryOutcome{SQLITE_RANGE, "parameter count does not match the statement"};
  }
  return {};
}

void Deliver(const StatementRun& run, CollectedRows& collected) {
  if (run.callback == nullptr) return;
  std::vector<char*> names;
  for (auto& name : collected.names) names.push_back(name.data());
  std::vector<char*> values;
  for (auto& row : collected.rows) {
    values.clear();
    for (auto& value : row) values.push_back(value ? value->data() : nullptr);
    // The statements have already run to their end here, so a non-zero answer only ends the
    // delivery; RunStatement still answers success.
    if (run.callback(run.target, static_cast<int>(values.size()), values.data(), names.data()) !=
        0) {
      return;
    }
  }
}

}  // namespace

std::int32_t RunStatement(const StatementRun& run) {
  if (run.sql == nullptr || *run.sql == '\0' || run.connection == nullptr) {
    analyticsLog()->error(kAnalyticsComponent, "%s called without ref", run.runnerName);
    return ToCode(QueueResult::kNoConnection);
  }
  int busyResults = 0;
  TryOutcome outcome;
  for (;;) {
    CollectedRows collected;
    outcome = TryOnce(run, collected);
    if (outcome.result == SQLITE_OK) {
      Deliver(run, collected);
      return ToCode(QueueResult::kSuccess);
    }
    // The low byte holds the primary code, so extended busy codes count too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    if ((outcome.result & 0xff) != SQLITE_BUSY) break;
    ++busyResults;
    if (run.sleeper != nullptr) {
      run.sleeper(rules::kBusyRetrySleepMilliseconds);
    } else {
      platform::sleepForMilliseconds(rules::kBusyRetrySleepMilliseconds);
    }
    // Busy answers 1 to 5 lead to another try; the sixth ends the loop after its own sleep, 6 *
    // 500 = 3000 ms slept in all.
    if (!rules::TryAgainAfterBusy(busyResults)) break;
  }
  analyticsLog()->error(kAnalyticsComponent,
                        "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s",
                        outcome.result, outcome.message.c_str());
  analyticsLog()->error(kAnalyticsComponent, "Sql Query Failed %s.", run.sql);
  return QueueResultFromSqlite(outcome.result);
}

}  // namespace velmo::qel::analytics
