// A host program's view of delivery: this test links only libtavi.so and
// includes only its public headers, so it fails to build or link when one of
// the delivery functions of include/tavi/analytics.h is not exported.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host_root.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace {

void CountProgress(velmo::qel::analytics::IngestProgress*) {}

// A temporary root of its own, made with the C library only (no test
// support archive is linked here).
class AnalyticsDeliveryHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hostRoot.made()); }

  tavi_host_test::HostRoot hostRoot;
};

TEST_F(AnalyticsDeliveryHostTest, DeliveryFunctionsThroughThePublicHeader) {
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(nullptr, &CountProgress, 1, true), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(nullptr), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(nullptr, "user", "password"), 5);

  velmo::qel::analytics::AnalyticsClientConfig config;
  config.callerId = 7;
  config.project = "host-project";
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "user", "password"), 0);
  // No dispatch table here, so no ingest address: nothing is fetched.
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, &CountProgress, 1, true), 2);
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, false), 2);
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(service), 0);
  KVXServiceRelease(reinterpret_cast<KVXService*>(service));
}

}  // namespace
