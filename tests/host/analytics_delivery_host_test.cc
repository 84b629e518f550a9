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

#include "tavi/analytics.h"
#include "tavi/services.h"

namespace {

void CountProgress(velmo::qel::analytics::IngestProgress*) {}

// A temporary root of its own, made with the C library only (no test
// support archive is linked here).
class AnalyticsDeliveryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-host-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root = templ;
    ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
    ::setenv("KVX_PLATFORM_CONSOLE_USER", ("host:" + std::to_string(::geteuid())).c_str(), 1);
    std::filesystem::create_directories(root + "/Users/host/Library/Application Support/Velmo");
  }
  void TearDown() override {
    // The queue's semaphores carry the root's ".<dev>.<ino>" suffix and are
    // never unlinked by the library.
    struct stat status {};
    if (::stat(root.c_str(), &status) == 0) {
      const std::string suffix =
          "." + std::to_string(status.st_dev) + "." + std::to_string(status.st_ino);
      ::sem_unlink(("/AnalyticsInstanceSemaphore" + suffix).c_str());
      ::sem_unlink(("/AnalyticsQueueSemaphore" + suffix).c_str());
    }
    ::unsetenv("KVX_PLATFORM_ROOT");
    ::unsetenv("KVX_PLATFORM_CONSOLE_USER");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string root;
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
