// A sandbox for the event queue: a fresh root with the console user's
// "Velmo" folder (the host's installer makes it), a settable clock at
// 2026-12-19T14:35:24Z, trace-level analytics lines, short semaphore bounds,
// and raw SQLite access to the queue file for arranging and checking rows.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/temp_root.h"

namespace queue_test {

inline constexpr std::int64_t kStartSeconds = 1797690924;  // 2026-12-19T14:35:24Z

// A plain connection of its own to a database file (no busy timeout).
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* get() const { return db_; }
  // Runs the statement(s); SQLite's result.
  int exec(const std::string& sql);
  // Every row of the query, NULL as "<null>".
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  // The first column of the first row; "" when there is none.
  std::string scalar(const std::string& sql);
  std::int64_t number(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The console user's Application Support, ".../Velmo", ".../Velmo/TAVI"
  // and the queue file.
  std::string supportFolder() const;
  std::string velmoFolder() const { return supportFolder() + "/Velmo"; }
  std::string queueFolder() const { return velmoFolder() + "/TAVI"; }
  std::string queueFile() const { return queueFolder() + "/qelanalytics.db"; }

  std::vector<tavi_test::LogLine> logLines() const { return tavi_test::ReadUserLog(root); }
  // How many lines have this level and exactly this message.
  int countLines(const std::string& level, const std::string& message) const;
  // The messages, for failure output.
  std::string describeLog() const { return tavi_test::Describe(logLines()); }

  tavi_test::TempRoot root;
};

// The name of this process's queue semaphore of the family `base`
// ("/AnalyticsQueueSemaphore"): the base with the queue user's uid.
std::string QueueSemaphoreName(const char* base);
// Whether a named semaphore of this sandbox exists (never unlinked).
bool SemaphoreExists(const std::string& name);

}  // namespace queue_test
