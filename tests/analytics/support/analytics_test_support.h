// Helpers of the analytics tests: a private root with a signed dispatch
// table, fixed platform facts, the queue rows read back with raw SQLite, and
// the lines of the analytics channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/support/dispatch_test_support.h"
#include "support/capture_target.h"
#include "support/temp_root.h"

namespace tavi_test {

// The time every fixture's clock shows at the start: 2026-12-26 14:00:00 UTC.
inline constexpr std::int64_t kStartSeconds = 1798293600;
inline constexpr char kStartTimeText[] = "2026-12-26T14:00:00.000Z";

struct QueuedRow {
  std::int64_t index = 0;
  std::string analyticsType;
  std::string data;
  std::string client;
};

// A GM table with "IngestAnalytics" and, unless `isStage` is null, an
// "IsStage" entry of that text.
std::string SpanWithIsStage(const char* isStage);

class AnalyticsFixture : public ::testing::Test {
 protected:
  AnalyticsFixture();
  ~AnalyticsFixture() override;
  void SetUp() override;
  void TearDown() override;

  // Replaces the dispatch table next to the host (signed with the shared
  // test key); RemoveDispatchTable() takes it away.
  void WriteDispatchTable(const std::string& span);
  void RemoveDispatchTable();

  // Every row of qel_analytics in index order; empty when there is no file.
  std::vector<QueuedRow> QueuedRows() const;
  std::string QueuePath() const;
  // R/Users/host/Library/Logs/tavilib.log as it stands.
  std::string LogFileText() const;
  std::string LogsFolder() const;

  // The analytics channel's lines since the last clear.
  std::vector<tavi_test::CaptureTarget::Line> AnalyticsLines() const { return capture_.lines(); }
  bool HasAnalyticsLine(std::int32_t level, const std::string& message) const;
  std::string DescribeAnalyticsLines() const;

  tavi_test::TempRoot root_;
  std::string home_;
  tavi_test::CaptureTarget capture_{"TAVILIB_ANALYTICS_CLIENT"};
};

}  // namespace tavi_test
