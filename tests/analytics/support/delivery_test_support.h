// Helpers of the delivery tests: an analytics fixture whose dispatch table
// points "IngestAnalytics" at an address of the test's choice, rows queued
// and read back with their failure counts and leases, a client made and
// destroyed for the test, and a recorder of progress records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/ingest_client.h"
#include "analytics/support/analytics_test_support.h"
#include "tavi/analytics.h"

namespace velmo::qel::analytics {
bool operator==(const IngestProgress& a, const IngestProgress& b);
}

namespace platform::http {
class Transport;
}

namespace tavi_test {

// The stored text of the n-th test event ({"n":n} with a key out of order).
std::string TestEventText(int n);

struct RowState {
  std::int64_t index = 0;
  std::string analyticsType;
  std::int64_t failureCount = 0;
  bool leased = false;  // seentime set
};

// Every progress record handed to Record, in order (any thread).
class ProgressLog {
 public:
  static void Record(velmo::qel::analytics::IngestProgress* progress);
  static std::vector<velmo::qel::analytics::IngestProgress> Take();
};

std::string Describe(const std::vector<velmo::qel::analytics::IngestProgress>& records);

class DeliveryFixture : public AnalyticsFixture {
 protected:
  void TearDown() override;

  // Signs a table whose "IngestAnalytics" is `address`.
  void PointIngestAt(const std::string& address);
  // Appends `count` events of `type` (texts TestEventText(first...)).
  void QueueEvents(int count, const std::string& type = "Ingest", int first = 0);
  std::vector<RowState> RowStates() const;
  // Deletes every row (between the rows of a table of cases).
  void ClearQueue() const;
  void SetFailureCount(std::int64_t index, std::int64_t count) const;
  // Moves the lease of every leased row by `seconds` (negative: back, as if
  // the lease had been taken that much earlier).
  void ShiftLeases(std::int64_t seconds) const;
  // A client of caller 7 over `transport` (null: libcurl); owned by the
  // fixture and destroyed at tear-down unless the test destroyed it.
  velmo::qel::analytics::IngestClient* MakeClient(
      std::shared_ptr<platform::http::Transport> transport = nullptr);
  // DestroyAnalyticsClient on the fixture's client.
  std::int32_t DestroyClient(std::int32_t waitMilliseconds);

  velmo::qel::analytics::AnalyticsClient* client_ = nullptr;
};

}  // namespace tavi_test
