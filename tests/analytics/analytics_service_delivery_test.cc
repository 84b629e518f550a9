// Delivery through the analytics service's C functions: what each answers
// without a handle or a client, the events a host sends reaching a real
// server on 127.0.0.1, a stored row too deep to read, the proxy account it
// stores, sends that go on while a delivery run holds a request, and what
// the last release leaves behind of a run: no row leased that was not
// posted, no request, no callback, no client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// An explicit call and no guard object, so a test can check what is left right after the last
// release.
void Release(KVXAnalyticsClientService* service) {
  KVXServiceRelease(reinterpret_cast<KVXService*>(service));
}

// Waits (ten seconds at most, in real time) until no client is left.
bool NoClientLeftSoon() {
  for (int i = 0; i < 1000 && IngestClient::liveInstanceCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return IngestClient::liveInstanceCount() == 0;
}

// Only the caller and the project are set; the other fields keep their defaults. An empty project
// gives a service without a client.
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

// The host's side of a run: its progress records, and the ones that came
// after its last release had returned.
std::atomic<bool> gReleased{false};
std::atomic<int> gLateCallbacks{0};
KVXAnalyticsClientService* gReleaseFromCallback = nullptr;

void HostProgress(IngestProgress* progress) {
  if (gReleased.load()) gLateCallbacks.fetch_add(1);
  ProgressLog::Record(progress);
}

// Gives up the host's last reference from inside the first progress record.
void ReleaseOnFirstProgress(IngestProgress* progress) {
  HostProgress(progress);
  if (KVXAnalyticsClientService* service = std::exchange(gReleaseFromCallback, nullptr)) {
    Release(service);
    gReleased.store(true);
  }
}

class ServiceDeliveryTest : public DeliveryFixture {
 protected:
  void SetUp() override {
    DeliveryFixture::SetUp();
    gReleased.store(false);
    gLateCallbacks.store(0);
    gReleaseFromCallback = nullptr;
  }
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
  // The throttle works for each kind separately, so three different kinds can be sent at the same
  // moment without a 5.
  for (std::uint32_t kind = 1; kind <= 3; ++kind) {
    const AnalyticsEventMap event{{"event.subcategory", "step-" + std::to_string(kind)}};
    ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service, &event, kind), 0);
  }
  // With true as the last argument the call returns after the run has ended, so progress, requests
  // and queue can be checked at once.
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, &ProgressLog::Record, 1, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{3, 3, 0, 1}}));
  const auto requests = server.requests();
  // All three events travel in one request, which is why the first and the last step are both
  // looked for in the same body.
  ASSERT_EQ(requests.size(), 1u);
  for (const char* part : {"\"event.subcategory\":\"step-1\"", "\"event.subcategory\":\"step-3\"",
                           "\"project\":\"host-project\"", "\"event.device_guid\":\"device-1\""}) {
    EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
  }
  // Rows the server has answered with 200 leave the queue. The next run therefore finds nothing to
  // send and answers 7.
  EXPECT_TRUE(RowStates().empty());
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, true), 7);
  // A cancel without a run under way is no error.
  EXPECT_EQ(KVXAnalyticsClientServiceCancel(service), 0);
  Release(service);
}

TEST_F(ServiceDeliveryTest, ProxyAccountIsStoredUnderTheDefaultEntry) {
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  // The C function takes no server name; the account goes under the default entry. The backslash
  // between domain and user is stored as it is.
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "CORP\\alice", "secret"), 0);
  // A null password is refused before anything is stored, so the first account is still there
  // below.
  EXPECT_EQ(KVXAnalyticsClientServiceSetProxyCredentials(service, "bob", nullptr), 5);
  // The lambda returns the map by value, so the checks below work on a copy and not on the
  // client's own map.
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
  // Each reply is held back until the server is released, which keeps the run in the middle of its
  // request for as long as the test needs.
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
  // With false the call comes back while the run goes on by itself.
  ASSERT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, false), 0);
  // Without this wait the next send could come before the run has its request open, and the test
  // would show nothing about the lock.
  ASSERT_TRUE(server.waitForRequests(1));

  const AnalyticsEventMap later{{"event.subcategory", "later"}};
  // Kind 2, because a second send of kind 1 within 2 seconds would be throttled with 5.
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service, &later, 2), 0);
  // A second run is refused with 9 while one is active, even when asked to wait; it does not queue
  // up behind the first.
  EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, nullptr, 1, true), 9);
  // Must come before the last release, which waits for the run and so for this reply.
  server.release();
  Release(service);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0) << "the release waited for the run";
  // The run took its rows before "later" was queued, so "first" was delivered and removed and
  // "later" stays for another run.
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find("\"later\""), std::string::npos);
}

// The last release while the server holds a request past the release's
// 30-second wait (the test clock lets the wait pass at once): the release
// cancels the request and waits for the run, which refuses its remaining
// batches. When it returns the client is gone, no callback comes any more,
// the cancelled batch counts its failure, and the rows never posted are
// pending again at once.
TEST_F(ServiceDeliveryTest, TheLastReleaseCancelsARequestThatOutlivesItsWait) {
  LoopbackServer server([](const RecordedRequest&, int index) {
    return index == 0 ? Reply{"", false, false, true} : Reply{HttpResponse(200)};
  });
  PointIngestAt(server.url());
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  QueueEvents(60);
  ASSERT_EQ(KVXAnalyticsClientServiceIngest(service, &HostProgress, 3, false), 0);
  ASSERT_TRUE(server.waitForRequests(1));

  Release(service);
  gReleased.store(true);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{{60, 0, 26, 0}, {60, 0, 52, 0}, {60, 0, 60, 1}}));
  EXPECT_EQ(StateCounts(),
            (std::map<std::pair<bool, std::int64_t>, int>{{{false, 0}, 34}, {{true, 1}, 26}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gLateCallbacks.load(), 0);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The last release right after a background Ingest: the run stops at its
// next batch, and every row it did not deliver is pending again at once.
TEST_F(ServiceDeliveryTest, TheLastReleaseRightAfterABackgroundIngestLeasesNothing) {
  tavi_test::clearClock();  // the release waits for the request in flight for real
  LoopbackServer server([](const RecordedRequest&, int) { return Reply{HttpResponse(200)}; });
  PointIngestAt(server.url());
  const AnalyticsClientConfig config = HostConfig("host-project");
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  ASSERT_NE(service, nullptr);
  QueueEvents(100);
  ASSERT_EQ(KVXAnalyticsClientServiceIngest(service, &HostProgress, 4, false), 0);
  Release(service);
  gReleased.store(true);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0);

  // Each event was either delivered once or is still queued, untouched.
  std::multiset<int> seen;
  for (const auto& request : server.requests()) seen.merge(Numbers(request.body));
  const std::set<int> delivered(seen.begin(), seen.end());
  EXPECT_EQ(delivered.size(), seen.size()) << "no event twice";
  for (const auto& row : QueuedRows()) seen.merge(Numbers(row.data));
  std::multiset<int> all;
  for (int n = 0; n < 100; ++n) all.insert(n);
  EXPECT_EQ(seen, all);
  for (const auto& state : RowStates()) {
    EXPECT_FALSE(state.leased);
    EXPECT_EQ(state.failureCount, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gLateCallbacks.load(), 0);
}

// A host that gives up its last reference from its progress callback: the
// release cannot wait for the run it is called from, so it stops the client
// and leaves it to the run, which calls back no more and frees the client as
// it ends.
TEST_F(ServiceDeliveryTest, ALastReleaseFromTheProgressCallbackLeavesTheClientToTheRun) {
  for (const bool runInline : {true, false}) {
    SCOPED_TRACE(runInline ? "inline" : "on its own thread");
    ClearQueue();
    gReleased.store(false);
    LoopbackServer server([](const RecordedRequest&, int) { return Reply{HttpResponse(200)}; });
    PointIngestAt(server.url());
    const AnalyticsClientConfig config = HostConfig("host-project");
    KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
    ASSERT_NE(service, nullptr);
    QueueEvents(60);
    gReleaseFromCallback = service;
    EXPECT_EQ(KVXAnalyticsClientServiceIngest(service, &ReleaseOnFirstProgress, 3, runInline), 0);
    if (runInline) {
      EXPECT_EQ(IngestClient::liveInstanceCount(), 0) << "freed as the inline run ended";
    }
    EXPECT_TRUE(NoClientLeftSoon());
    EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{60, 26, 0, 0}}));
    EXPECT_EQ(gLateCallbacks.load(), 0);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(StateCounts(), (std::map<std::pair<bool, std::int64_t>, int>{{{false, 0}, 34}}));
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
