// A host program's view of the analytics service: this test links only
// libtavi.so (no static archive of the library) and includes only its public
// headers, so it fails to build or link when a type or entry point of
// include/tavi/analytics.h is not usable from outside the library. It runs
// under a temporary root of its own.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_root.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace {

using velmo::qel::analytics::AnalyticsClientConfig;
using velmo::qel::analytics::AnalyticsDetails;
using velmo::qel::analytics::AnalyticsEventMap;

// Returns the data column of each stored event in ascending `index` order, read straight from the
// database file rather than through the service. A database that can't be opened or a table that
// can't be queried gives an empty vector, so the caller's size check is what reports it.
std::vector<std::string> StoredEvents(const std::string& path) {
  std::vector<std::string> events;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database fails to open instead of being made empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM qel_analytics ORDER BY `index`", -1, &statement,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // The text pointer is good only until the next step, so each row is copied into a string
        // here.
        events.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    // The statement must go before the connection, since sqlite3_close refuses to close while one
    // is open. After a failed prepare it is null, which finalize ignores.
    sqlite3_finalize(statement);
  }
  // A failed open can still leave a handle, so the close stands outside the success branch.
  sqlite3_close(db);
  return events;
}

class AnalyticsHostTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // temporary root.
  void SetUp() override { ASSERT_TRUE(hostRoot.made()); }

  // Must stay declared ahead of the two references below: members are initialised in declaration
  // order, and both bind to strings inside this object.
  tavi_host_test::HostRoot hostRoot;
  const std::string& root = hostRoot.path();
  const std::string& home = hostRoot.home();
};

TEST_F(AnalyticsHostTest, RecordsEventsThroughThePublicHeader) {
  EXPECT_EQ(KVXAnalyticsClientServiceGetType(), KVX_ANALYTICS_CLIENT_SERVICE_TYPE);
  AnalyticsClientConfig config;
  EXPECT_EQ(config.callerId, 255);
  EXPECT_EQ(config.ingestType, "morvane");
  config.callerId = 7;
  config.project = "host-project";
  config.frameworkVersion = "3.2";
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);

  const AnalyticsDetails details{"Host", "SN-1", "", "", ""};
  EXPECT_EQ(KVXAnalyticsClientServiceSetDetails(service, &details), 0);
  AnalyticsDetails readBack;
  EXPECT_EQ(KVXAnalyticsClientServiceGetDetails(service, &readBack), 0);
  EXPECT_EQ(readBack.serialNumber, "SN-1");
  const AnalyticsEventMap event{{"event.subcategory", "launch"}};
  // Sent before a device GUID is set and expected to give 3; the later send, with the GUID set and
  // the unthrottled kind, gives 0.
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service, &event, 1), 3);
  EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service, "device-1"), 0);
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service, &event,
                                               velmo::qel::analytics::kUnthrottledEventKind),
            0);

  KVXService* asService = reinterpret_cast<KVXService*>(service);
  // Retain adds a second reference to the one from Create, hence the two releases that follow.
  EXPECT_EQ(KVXServiceRetain(asService), asService);
  KVXServiceRelease(asService);
  KVXServiceRelease(asService);

  const auto events =
      StoredEvents(home + "/Library/Application Support/Velmo/TAVI/qelanalytics.db");
  // Two sends but one row: the send that returned 3 left nothing in the database.
  ASSERT_EQ(events.size(), 1u);
  for (const char* part : {R"("project":"host-project")", R"("env.fw.name":"TAVILib")",
                           R"("env.fw.version":"3.2")", R"("event.subcategory":"launch")",
                           R"("qel.serial_number":"SN-1")", R"("event.device_guid":"device-1")"}) {
    EXPECT_NE(events[0].find(part), std::string::npos) << part << " in " << events[0];
  }
}

}  // namespace
