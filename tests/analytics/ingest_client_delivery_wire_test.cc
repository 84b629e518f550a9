// Delivery end to end against a real HTTP server on 127.0.0.1 that the test
// starts: the bytes of the request, what each answer does to the queue, a
// stored row too deep to read, cancel during a request the server holds, a
// run that outlives the lease of its first fetch while another process
// delivers, a deliverer killed in the middle of a request, and several
// processes queueing while another delivers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/ingest_client.h"
#include "analytics/support/delivery_test_support.h"
#include "logging/log_level.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/loopback_server.h"

namespace velmo::qel::analytics {
namespace {

using tavi_test::ChildProcess;
using tavi_test::DeliveryFixture;
using tavi_test::HttpResponse;
using tavi_test::LoopbackServer;
using tavi_test::ProgressLog;
using tavi_test::RecordedRequest;
using tavi_test::Reply;

// The "n" members of every event the server received.
std::multiset<int> ReceivedNumbers(const std::vector<RecordedRequest>& requests) {
  std::multiset<int> numbers;
  for (const auto& request : requests) {
    for (std::size_t at = request.body.find("\"n\":"); at != std::string::npos;
         at = request.body.find("\"n\":", at + 1)) {
      numbers.insert(std::stoi(request.body.substr(at + 4)));
    }
  }
  return numbers;
}

std::multiset<int> Range(int first, int count) {
  std::multiset<int> numbers;
  for (int i = 0; i < count; ++i) numbers.insert(first + i);
  return numbers;
}

// Runs after each progress record of the run under test (any thread).
std::function<void(const IngestProgress&)> gAfterBatch;
void RecordAndRunAfterBatch(IngestProgress* progress) {
  ProgressLog::Record(progress);
  if (gAfterBatch) gAfterBatch(*progress);
}

class IngestDeliveryWireTest : public DeliveryFixture {
 protected:
  // A server answering every request with `status`.
  static LoopbackServer::Script AlwaysAnswer(int status) {
    return [status](const RecordedRequest&, int) { return Reply{HttpResponse(status)}; };
  }
  void TearDown() override {
    gAfterBatch = nullptr;
    DeliveryFixture::TearDown();
  }
  // Queues `text` as it stands, as another program of the family (or
  // damage) may leave it.
  static void QueueRawText(const std::string& text) {
    DatabaseHandler* queue = DatabaseHandler::GetInstance();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->queueEvent(text, "Ingest", "Other"), 0);
    DatabaseHandler::ReleaseInstance(&queue);
  }
};

TEST_F(IngestDeliveryWireTest, TheRequestOnTheWire) {
  LoopbackServer server(AlwaysAnswer(200));
  PointIngestAt(server.url());
  IngestClient* client = MakeClient();
  QueueEvents(2);
  ASSERT_EQ(client->ingest(nullptr, 1, true), 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = "{\"events\":[{\"n\":0,\"z\":\"last\"},{\"n\":1,\"z\":\"last\"}]}\n";
  EXPECT_EQ(requests[0].raw,
            "POST /ingest/?api_key=wox-bandrel HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: NXQLib Agent\r\n"
            "content-type: application/json\r\n"
            "Content-Length:    " + std::to_string(body.size()) + "\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "x-api-key: wox-bandrel\r\n"
            "\r\n" + body);
  EXPECT_TRUE(RowStates().empty());
}

// Only a 2xx answer deletes the rows; any other answer raises their failure
// count, and a row past 50 failures is purged.
TEST_F(IngestDeliveryWireTest, WhatEachAnswerDoesToTheQueue) {
  const struct {
    const char* name;
    int status;
    std::int64_t startingFailures;
    std::vector<std::int64_t> failuresAfter;  // per row left
    IngestProgress progress;
  } rows[] = {
      {"200 deletes", 200, 0, {}, {3, 3, 0, 1}},
      {"204 deletes", 204, 0, {}, {3, 3, 0, 1}},
      {"500 counts a failure", 500, 0, {1, 1, 1}, {3, 0, 3, 1}},
      {"302 is not followed and counts", 302, 0, {1, 1, 1}, {3, 0, 3, 1}},
      {"at 49 failures a row stays", 503, 49, {50, 50, 50}, {3, 0, 3, 1}},
      {"at 50 failures the next one purges", 500, 50, {}, {3, 0, 3, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearQueue();
    LoopbackServer server(AlwaysAnswer(row.status));
    PointIngestAt(server.url());
    IngestClient* client = MakeClient();
    QueueEvents(3);
    for (const auto& state : RowStates()) SetFailureCount(state.index, row.startingFailures);
    EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, true), 0);
    EXPECT_EQ(ProgressLog::Take(), std::vector<IngestProgress>{row.progress});
    std::vector<std::int64_t> failures;
    for (const auto& state : RowStates()) failures.push_back(state.failureCount);
    EXPECT_EQ(failures, row.failuresAfter);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(DestroyClient(0), 0);
  }
}

// A row nested 1200 levels deep cannot be read back: the rows around it are
// delivered, it counts a failure of its own each run, and the purge takes it
// after its 51st.
TEST_F(IngestDeliveryWireTest, ARowTooDeepToReadNeitherBlocksTheQueueNorTravels) {
  LoopbackServer server(AlwaysAnswer(200));
  PointIngestAt(server.url());
  IngestClient* client = MakeClient();
  QueueEvents(1, "Ingest", 0);
  QueueRawText(std::string(1200, '[') + std::string(1200, ']'));
  QueueEvents(2, "Ingest", 1);
  capture_.clear();
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, true), 0);
  EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 0"));
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{4, 3, 1, 1}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body,
            "{\"events\":[{\"n\":0,\"z\":\"last\"},{\"n\":1,\"z\":\"last\"},"
            "{\"n\":2,\"z\":\"last\"}]}\n");
  auto states = RowStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].index, 2);
  EXPECT_EQ(states[0].failureCount, 1);

  // Offered again once its lease has passed: the 51st failure purges it.
  SetFailureCount(2, 50);
  tavi_test::advanceClock(601 * 1000);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{1, 0, 1, 1}}));
  EXPECT_EQ(server.requests().size(), 1u) << "a batch of nothing readable is not posted";
  EXPECT_TRUE(RowStates().empty());
}

TEST_F(IngestDeliveryWireTest, CancelDuringARequestTheServerHolds) {
  tavi_test::clearClock();  // the connector's wait and cancel's pause are real here
  LoopbackServer server([](const RecordedRequest&, int index) {
    return index == 0 ? Reply{"", false, false, true} : Reply{HttpResponse(200)};
  });
  PointIngestAt(server.url());
  IngestClient* client = MakeClient();
  QueueEvents(30);
  std::int32_t result = -1;
  std::thread runner([&] { result = client->ingest(&ProgressLog::Record, 2, true); });
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(client->cancel(), 0);
  runner.join();
  EXPECT_EQ(result, 0);
  // The held batch counts as not delivered; the run went on with the next.
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{30, 0, 26, 0}, {30, 4, 26, 1}}));
  std::vector<std::int64_t> failures;
  for (const auto& state : RowStates()) failures.push_back(state.failureCount);
  EXPECT_EQ(failures, std::vector<std::int64_t>(26, 1));
}

// The children are forked before the server starts its threads (a child of
// a threaded parent may not start threads of its own under ThreadSanitizer);
// a deliverer reads the dispatch table, with the server's address, only
// once the parent lets it go.

// A run that outlives the lease of its first fetch: after its first batch
// every lease moves back 700 s (standing for a run that long) and a second
// deliverer, another process, delivers what is pending meanwhile. The run
// posts a batch fetched ahead only with the rows that still hold its own
// lease, and fetches the others only when it posts them, so no row the
// second deliverer took as well travels twice: every event reaches the
// server once.
TEST_F(IngestDeliveryWireTest, ARunLongerThanTheLeasePostsNoRowTwice) {
  QueueEvents(78);
  ChildProcess second([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    MakeClient();
    return static_cast<IngestClient*>(client_)->ingest(nullptr, 4, true) == 0 ? 0 : 2;
  });
  ASSERT_TRUE(second.started());
  LoopbackServer server(AlwaysAnswer(200));
  PointIngestAt(server.url());
  IngestClient* client = MakeClient();
  bool secondDelivered = false;
  gAfterBatch = [&](const IngestProgress& progress) {
    if (progress.succeeded + progress.failed != 26) return;
    ShiftLeases(-700);
    second.go();
    secondDelivered = second.succeeded();
  };
  EXPECT_EQ(client->ingest(&RecordAndRunAfterBatch, 4, true), 0);
  EXPECT_TRUE(secondDelivered);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{{78, 26, 0, 0}, {78, 26, 26, 0}, {78, 26, 52, 1}}));
  EXPECT_EQ(ReceivedNumbers(server.requests()), Range(0, 78));
  EXPECT_TRUE(RowStates().empty());
}

// A deliverer killed while the server holds its POST loses nothing: the
// rows stay queued under their lease, and a later run delivers them.
TEST_F(IngestDeliveryWireTest, AKilledDelivererLosesNoEvent) {
  QueueEvents(20);
  ChildProcess deliverer([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    MakeClient();
    static_cast<IngestClient*>(client_)->ingest(nullptr, 1, true);
    return 0;
  });
  ASSERT_TRUE(deliverer.started());
  LoopbackServer server([](const RecordedRequest&, int index) {
    return index == 0 ? Reply{"", false, false, true} : Reply{HttpResponse(200)};
  });
  PointIngestAt(server.url());
  deliverer.go();
  ASSERT_TRUE(server.waitForRequests(1));
  deliverer.kill();
  deliverer.wait();

  auto states = RowStates();
  ASSERT_EQ(states.size(), 20u);
  for (const auto& state : states) {
    EXPECT_TRUE(state.leased);
    EXPECT_EQ(state.failureCount, 0);
  }
  IngestClient* client = MakeClient();
  EXPECT_EQ(client->ingest(nullptr, 1, true), 7) << "the lease still holds";
  tavi_test::advanceClock(601 * 1000);
  EXPECT_EQ(client->ingest(nullptr, 1, true), 0);
  EXPECT_TRUE(RowStates().empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body) << "the same batch, sent again";
  EXPECT_EQ(ReceivedNumbers({requests[1]}), Range(0, 20));
}

// Four processes queue while a fifth delivers: every event arrives once and
// the queue ends empty.
TEST_F(IngestDeliveryWireTest, FourProcessesQueueWhileAFifthDelivers) {
  constexpr int kPerProcess = 40;
  QueueEvents(1, "Ingest", 1000);  // makes the queue file before the children start
  const std::string doneFlag = root_.at("queuers-done");

  ChildProcess deliverer([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    MakeClient();
    IngestClient* client = static_cast<IngestClient*>(client_);
    for (;;) {
      const bool queuersDone = ::access(doneFlag.c_str(), F_OK) == 0;
      const std::int32_t result = client->ingest(nullptr, 2, true);
      if (result == 7 && queuersDone) return 0;
      if (result != 0 && result != 7) return 10 + result;
      if (result == 7) ::usleep(1000);
    }
  });
  ASSERT_TRUE(deliverer.started());
  std::vector<std::unique_ptr<ChildProcess>> queuers;
  for (int p = 0; p < 4; ++p) {
    queuers.push_back(std::make_unique<ChildProcess>([&, p](ChildProcess& self) {
      if (!self.awaitGo()) return 1;
      DatabaseHandler* queue = DatabaseHandler::GetInstance();
      if (queue == nullptr) return 2;
      for (int i = 0; i < kPerProcess; ++i) {
        if (queue->queueEvent(tavi_test::TestEventText(p * kPerProcess + i), "Ingest",
                              "TAVILib") != 0) {
          return 3;
        }
      }
      DatabaseHandler::ReleaseInstance(&queue);
      return 0;
    }));
    ASSERT_TRUE(queuers.back()->started());
  }
  LoopbackServer server(AlwaysAnswer(200));
  PointIngestAt(server.url());
  deliverer.go();
  for (auto& queuer : queuers) queuer->go();
  for (auto& queuer : queuers) EXPECT_TRUE(queuer->succeeded());
  root_.writeFile("queuers-done", "");
  EXPECT_TRUE(deliverer.succeeded());

  std::multiset<int> expected = Range(0, 4 * kPerProcess);
  expected.insert(1000);
  EXPECT_EQ(ReceivedNumbers(server.requests()), expected);
  EXPECT_TRUE(RowStates().empty());
}

}  // namespace
}  // namespace velmo::qel::analytics
