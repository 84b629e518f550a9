// Delivery through the analytics service's C functions: what each answers
// without a handle or a client, the events a host sends reaching a real
// server on 127.0.0.1, a stored row too deep to read, the proxy account it
// stores, and sends that go on while a delivery run holds a request.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include "analytics/analytics_client_service.h"
#include "analytics/database_handler.h"
#include "analytics/ingest_client.h"
#include "analytics/support/delivery_test_support.h"
#include "platform/testing.h"
#include "support/loopback_server.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace velmo::qel::analytics {
namespace {

using tavi_test::DeliveryFixture;
using tavi_test::HttpResponse;
using tavi_test::LoopbackServer;
using tavi_test::ProgressLog;
using tavi_test::RecordedRequest;
using tavi_test::Reply;

void Release(KVXAnalyticsClientService* service) {
  KVXServiceRelease(reinterpret_cast<KVXService*>(service));
}

AnalyticsClientConfig HostConfig(std::string project) {
  AnalyticsClientConfig config;
  config.callerId = 7;
  config.project = std::move(project);
  return config;
}

// The "n" member of an event text or request body, each one found.
std::multiset<int> Numbers(const std::string& text) {
  std::multiset<int> numbers;
  for (std::size_t at = text.find("\"n\":"); at != std::string::npos;
       at = text.find("\"n\":", at + 1)) {
    numbers.insert(std::stoi(text.substr(at + 4)));
  }
  return numbers;
}

class ServiceDeliveryTest : public DeliveryFixture {
 protected:
  // Rows by their state: {leased, failure count} -> how many.
  std::map<std::pair<bool, std::int64_t>, int> StateCounts() const {
    std::map<std::pair<bool, std::int64_t>, int> counts;
    for (const auto& state : RowStates()) ++counts[{state.leased, state.failureCount}];
    return counts;
  }
};

// A row nested 1200 levels deep used to make building the request throw,
// so the inline run answered 5 and sent nothing. Now the rows around it go.
TEST_F(ServiceDeliveryTest, ARowTooDeepToReadDoesNotStopTheRun) {
  LoopbackServer server([](const RecordedRequest&, int) { return Reply{HttpResponse(200)}; });
  PointIngestAt(server.url());
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  QueueEvents(1, "Ingest", 0);
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->queueEvent(std::string(1200, '[') + std::string(1200, ']'), "Ingest", "Other"),
            0);
  DatabaseHandler::ReleaseInstance(&queue);
  QueueEvents(2, "Ingest", 1);
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, &ProgressLog::Record, 1, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{4, 3, 1, 1}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Numbers(server.requests()[0].body), (std::multiset<int>{0, 1, 2}));
  EXPECT_EQ(StateCounts(), (std::map<std::pair<bool, std::int64_t>, int>{{{true, 1}, 1}}));
  Release(service);
}

TEST_F(ServiceDeliveryTest, NoHandleOrNoClientAnswersFive) {
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(nullptr, nullptr, 1, true), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(nullptr), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(nullptr, "u", "p"), 5);

  // An empty project: the service exists without a client.
  const AnalyticsClientConfig refused = HostConfig("");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&refused);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, true), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(service), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "u", "p"), 5);
  Release(service);
}

TEST_F(ServiceDeliveryTest, HostEventsReachTheServer) {
  LoopbackServer server([](const RecordedRequest&, int) { return Reply{HttpResponse(200)}; });
  PointIngestAt(server.url());
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service, "device-1"), 0);
  for (std::uint32_t kind = 1; kind <= 3; ++kind) {
    const AnalyticsEventMap event{{"event.subcategory", "step-" + std::to_string(kind)}};
    ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service, &event, kind), 0);
  }
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, &ProgressLog::Record, 1, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{3, 3, 0, 1}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  for (const char* part : {"\"event.subcategory\":\"step-1\"", "\"event.subcategory\":\"step-3\"",
                           "\"project\":\"host-project\"", "\"event.device_guid\":\"device-1\""}) {
    EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(RowStates().empty());
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, true), 7);
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(service), 0);
  Release(service);
}

TEST_F(ServiceDeliveryTest, ProxyAccountIsStoredUnderTheDefaultEntry) {
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "CORP\\alice", "secret"), 0);
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "bob", nullptr), 5);
  const auto stored = service->WithClient([](AnalyticsClient* client) {
    return client->proxyCredentials();
  });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.at("DefaultProxyServer"), (std::vector<std::string>{"CORP\\alice", "secret"}));
  Release(service);
}

// The service's lock is not held while a run delivers: a send goes through
// while the server holds the run's request, and the last release waits for
// the run before it frees the client.
TEST_F(ServiceDeliveryTest, SendsGoOnWhileARunHoldsARequest) {
  tavi_test::clearClock();  // the release's wait is real here
  LoopbackServer server([](const RecordedRequest&, int) {
    Reply reply{HttpResponse(200)};
    reply.waitForRelease = true;
    return reply;
  });
  PointIngestAt(server.url());
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service, "device-1"), 0);
  const AnalyticsEventMap event{{"event.subcategory", "first"}};
  ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service, &event, 1), 0);
  ASSERT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, false), 0);
  ASSERT_TRUE(server.waitForRequests(1));

  const AnalyticsEventMap later{{"event.subcategory", "later"}};
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service, &later, 2), 0);
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, true), 9);
  server.release();
  Release(service);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0) << "the release waited for the run";
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find("\"later\""), std::string::npos);
}

}  // namespace
}  // namespace velmo::qel::analytics
