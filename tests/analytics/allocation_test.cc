// Allocation failures inside the analytics service functions: each must end
// as a null service or a result code, never as an exception in the host, and
// a creation that fails part-way must leave nothing behind (no service in
// the singleton, no client, no reference to the logging service).
//
// The program's allocation functions can be told to fail the Nth allocation
// of the calling thread (support/failing_allocator.h).
#include <gtest/gtest.h>

#include <string>

#include "analytics/analytics_client_service.h"
#include "analytics/ingest_client.h"
#include "analytics/queue_testing.h"
#include "analytics/support/analytics_test_support.h"
#include "services/logging_service.h"
#include "support/failing_allocator.h"
#include "tavi/analytics.h"

namespace velmo::qel::analytics {
namespace {

class AnalyticsAllocationTest : public tavi_test::AnalyticsFixture {};

// Every allocation of a first creation and its first send, failed in turn.
TEST_F(AnalyticsAllocationTest, NoAllocationFailureEscapesCreateOrSend) {
  AnalyticsClientConfig config;
  config.callerId = 7;
  config.project = "p";
  const AnalyticsEventMap event{{"k", "v"}};
  // The default logging service (which every analytics service holds) is
  // kept alive here, so that its own construction is not among the
  // failures, and so that its count shows the reference each service takes.
  _KVXLoggingService* logging = _KVXLoggingService::GetInstance(nullptr);
  ASSERT_EQ(logging->GetRetainCount(), 1);
  int nullServices = 0;
  int clientless = 0;
  long failAfter = 0;
  for (;; ++failAfter) {
    SCOPED_TRACE("failing allocation " + std::to_string(failAfter));
    KVXAnalyticsClientService* service = nullptr;
    std::int32_t setResult = -1;
    std::int32_t sendResult = -1;
    // The XML parser of the dispatch table may leak a node it was building
    // when its allocation fails; the counts below say what matters here.
    TAVI_LSAN_DISABLE();
    Arm(failAfter);
    EXPECT_NO_THROW({
      service = KVXAnalyticsClientServiceCreate(&config);
      setResult = KVXAnalyticsClientServiceSetDeviceGuid(service, "dev");
      sendResult = KVXAnalyticsClientServiceSendEvent(service, &event, kUnthrottledEventKind);
    });
    Disarm();
    TAVI_LSAN_ENABLE();
    if (service == nullptr) {
      ++nullServices;
      EXPECT_EQ(_KVXAnalyticsClientService::PeekInstance(), nullptr) << "a half-made singleton";
      EXPECT_EQ(IngestClient::liveInstanceCount(), 0);
      EXPECT_EQ(setResult, 5);
      EXPECT_EQ(sendResult, 5);
    } else {
      if (service->WithClient([](AnalyticsClient* client) { return client == nullptr; })) {
        ++clientless;
      }
      // A documented code: sent, no queue (its getter failed), no identifier
      // (the setter failed), nothing done, or refused by the queue.
      EXPECT_TRUE(sendResult == 0 || sendResult == 2 || sendResult == 3 || sendResult == 5 ||
                  sendResult == 6)
          << sendResult;
      KVXServiceRelease(reinterpret_cast<KVXService*>(service));
    }
    // Whatever failed, nothing outlives the service.
    EXPECT_EQ(_KVXAnalyticsClientService::PeekInstance(), nullptr);
    EXPECT_EQ(IngestClient::liveInstanceCount(), 0);
    EXPECT_EQ(tavi_test::queueReferenceCount(), 0) << "a reference to the event queue leaked";
    EXPECT_EQ(logging->GetRetainCount(), 1) << "a reference to the logging service leaked";
    if (!tFailed) {  // this round made fewer allocations: all were tried
      EXPECT_EQ(sendResult, 0);
      break;
    }
    ASSERT_LT(failAfter, 100000) << "no end to the allocations";
  }
  EXPECT_GT(nullServices, 0);
  EXPECT_GT(clientless, 0);
  KVXServiceRelease(reinterpret_cast<KVXService*>(logging));
}

}  // namespace
}  // namespace velmo::qel::analytics
