// Delivery of queued events against a recording scripted transport: the
// fetch and its limit, batches of 26, the progress record, the request each
// batch makes, proxy credentials, one run at a time, a thread that does not
// start, destroy while requests or whole runs are under way, and the batch
// fetched ahead by the step that records the one before: one commit per
// batch, given back when not posted, fetched again when its lease has grown
// too old for a post, a body built ahead used only for the rows it was built
// from.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/delivery_testing.h"
#include "analytics/ingest_client.h"
#include "analytics/support/delivery_test_support.h"
#include "analytics/support/scripted_transport.h"
#include "logging/log_level.h"
#include "platform/clock.h"
#include "platform/testing.h"

namespace velmo::qel::analytics {
namespace {

using analytics_test::Answer;
using analytics_test::ScriptedAttempt;
using analytics_test::ScriptedTransport;
using tavi_test::DeliveryFixture;
using tavi_test::ProgressLog;

constexpr char kAddress[] = "https://ingest.example.test/base";

std::vector<ScriptedAttempt> Answers(int count, long status) {
  return std::vector<ScriptedAttempt>(static_cast<std::size_t>(count), Answer(status));
}

// The scripted transport with each request's body copied when it is opened
// (a request only points at the connector's body, which the next batch
// replaces).
class RecordingTransport : public platform::http::Transport {
 public:
  explicit RecordingTransport(std::vector<ScriptedAttempt> attempts)
      : script(std::make_shared<ScriptedTransport>(std::move(attempts))) {}
  std::unique_ptr<platform::http::Transaction> open(platform::http::Request request) override {
    bodies.emplace_back(request.body, request.bodySize);
    return script->open(std::move(request));
  }
  void clear() {
    bodies.clear();
    script->opened.clear();
  }
  std::size_t requests() const { return bodies.size(); }
  const platform::http::Request& request(std::size_t i) const { return script->opened[i]; }

  std::shared_ptr<ScriptedTransport> script;
  std::vector<std::string> bodies;
};

// The "n" members of a request body, in order.
std::vector<int> EventNumbers(const std::string& body) {
  std::vector<int> numbers;
  for (std::size_t at = body.find("\"n\":"); at != std::string::npos;
       at = body.find("\"n\":", at + 1)) {
    numbers.push_back(std::stoi(body.substr(at + 4)));
  }
  return numbers;
}

std::string FieldValue(const platform::http::Request& request, const std::string& name) {
  for (const auto& [key, value] : request.fields) {
    if (key == name) return value;
  }
  return "(absent)";
}

// Lets a scripted attempt hold its request until the test releases it.
class Gate {
 public:
  void enterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void awaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void awaitOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class IngestDeliveryTest : public DeliveryFixture {
 protected:
  void SetUp() override {
    DeliveryFixture::SetUp();
    PointIngestAt(kAddress);
  }
  std::size_t LeasedCount() const {
    std::size_t leased = 0;
    for (const auto& row : RowStates()) leased += row.leased ? 1 : 0;
    return leased;
  }
  // Runs statements on the queue file through a connection of its own.
  void ExecOnQueue(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QueuePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  // Index -> seentime of every row.
  std::map<std::int64_t, std::int64_t> SeenTimes() const {
    std::map<std::int64_t, std::int64_t> times;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QueuePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT `index`, seentime FROM qel_analytics", -1, &statement,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          times[sqlite3_column_int64(statement, 0)] = sqlite3_column_int64(statement, 1);
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return times;
  }
};

// Runs after each progress record of the run under test (the run's thread).
std::function<void(const IngestProgress&)> gAfterBatch;
void RecordAndRunAfterBatch(IngestProgress* progress) {
  ProgressLog::Record(progress);
  if (gAfterBatch) gAfterBatch(*progress);
}

class IngestDeliveryAheadTest : public IngestDeliveryTest {
 protected:
  void TearDown() override {
    gAfterBatch = nullptr;
    IngestDeliveryTest::TearDown();
  }
};

// Consecutive numbers first, first + 1, ... for each batch size in turn.
std::vector<std::vector<int>> Batches(std::vector<int> sizes) {
  std::vector<std::vector<int>> batches;
  int next = 0;
  for (int size : sizes) {
    batches.emplace_back();
    for (int i = 0; i < size; ++i) batches.back().push_back(next++);
  }
  return batches;
}

TEST_F(IngestDeliveryTest, BatchesOfTwentySixFromAFetchOfTwentyFivePerBatch) {
  const struct {
    const char* name;
    int pending;
    std::uint32_t batches;
    std::vector<int> postSizes;
    std::vector<IngestProgress> progress;
    std::size_t left;
  } rows[] = {
      {"60 pending, n = 1", 60, 1, {25}, {{25, 25, 0, 1}}, 35},
      {"50 pending, n = 2", 50, 2, {26, 24}, {{50, 26, 0, 0}, {50, 50, 0, 1}}, 0},
      {"100 pending, n = 4",
       100,
       4,
       {26, 26, 26, 22},
       {{100, 26, 0, 0}, {100, 52, 0, 0}, {100, 78, 0, 0}, {100, 100, 0, 1}},
       0},
      {"fewer pending than asked for", 3, 4, {3}, {{3, 3, 0, 1}}, 0},
      {"exactly 26 pending, n = 2", 26, 2, {26}, {{26, 26, 0, 1}}, 0},
  };
  auto transport = std::make_shared<RecordingTransport>(Answers(64, 200));
  IngestClient* client = MakeClient(transport);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearQueue();
    transport->clear();
    QueueEvents(row.pending);
    capture_.clear();

    EXPECT_EQ(client->ingest(&ProgressLog::Record, row.batches, true), 0);
    const auto progress = ProgressLog::Take();
    EXPECT_EQ(progress, row.progress) << tavi_test::Describe(progress);
    const auto expected = Batches(row.postSizes);
    ASSERT_EQ(transport->requests(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(EventNumbers(transport->bodies[i]), expected[i]) << "request " << i;
    }
    EXPECT_EQ(RowStates().size(), row.left);
    EXPECT_EQ(LeasedCount(), 0u) << "only delivered rows were fetched";
    EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 0"));
  }
}

TEST_F(IngestDeliveryTest, EachBatchIsOnePostOfTheIngestRequest) {
  auto transport = std::make_shared<RecordingTransport>(Answers(1, 200));
  IngestClient* client = MakeClient(transport);
  QueueEvents(2);
  ASSERT_EQ(client->ingest(nullptr, 1, true), 0);
  ASSERT_EQ(transport->requests(), 1u);
  const platform::http::Request& request = transport->request(0);
  EXPECT_EQ(request.url, std::string(kAddress) + "/ingest/?api_key=wox-bandrel");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(FieldValue(request, "x-api-key"), "wox-bandrel");
  // The connector's own "Content-Type" is replaced in its place.
  EXPECT_EQ(FieldValue(request, "Content-Type"), "(absent)");
  EXPECT_EQ(FieldValue(request, "content-type"), "application/json");
  EXPECT_EQ(FieldValue(request, "User-Agent"), "NXQLib Agent");
  EXPECT_EQ(transport->bodies[0],
            "{\"events\":[{\"n\":0,\"z\":\"last\"},{\"n\":1,\"z\":\"last\"}]}\n");
  // Three attempts of 180 s end inside the fetch's 600-second lease.
  ASSERT_FALSE(transport->script->attemptTimeouts.empty());
  for (int timeout : transport->script->attemptTimeouts) EXPECT_EQ(timeout, 180);
}

TEST_F(IngestDeliveryTest, NothingToFetch) {
  const struct {
    const char* name;
    int pending;
    const char* otherType;
    std::uint32_t batches;
  } rows[] = {
      {"empty queue", 0, nullptr, 1},
      {"batch count 0 asks for no row", 10, nullptr, 0},
      {"only rows of another type", 0, "Other", 4},
  };
  auto transport = std::make_shared<RecordingTransport>(Answers(1, 200));
  IngestClient* client = MakeClient(transport);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearQueue();
    QueueEvents(row.pending);
    if (row.otherType != nullptr) QueueEvents(5, row.otherType);
    capture_.clear();
    EXPECT_EQ(client->ingest(&ProgressLog::Record, row.batches, true), 7);
    EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 7"));
    EXPECT_TRUE((transport->requests() == 0));
    EXPECT_TRUE(ProgressLog::Take().empty());
    EXPECT_EQ(LeasedCount(), 0u);
    for (const auto& state : RowStates()) EXPECT_EQ(state.failureCount, 0);
  }
}

TEST_F(IngestDeliveryTest, RowsOfAnotherTypeAreLeftAlone) {
  auto transport = std::make_shared<RecordingTransport>(Answers(1, 200));
  IngestClient* client = MakeClient(transport);
  QueueEvents(2, "Other", 100);
  QueueEvents(3, "Ingest", 0);
  QueueEvents(2, "Other", 200);
  ASSERT_EQ(client->ingest(nullptr, 2, true), 0);
  ASSERT_EQ(transport->requests(), 1u);
  EXPECT_EQ(EventNumbers(transport->bodies[0]), (std::vector<int>{0, 1, 2}));
  const auto states = RowStates();
  ASSERT_EQ(states.size(), 4u);
  for (const auto& state : states) {
    EXPECT_EQ(state.analyticsType, "Other");
    EXPECT_FALSE(state.leased);
    EXPECT_EQ(state.failureCount, 0);
  }
}

// A batch the server did not take counts as failed, in the queue and in the
// progress record alike; the rows stay with one more failure.
TEST_F(IngestDeliveryTest, BatchesTheServerRejectsCountAsFailed) {
  const struct {
    const char* name;
    std::vector<ScriptedAttempt> answers;
    std::vector<IngestProgress> progress;
    std::vector<std::int64_t> failureCounts;
  } rows[] = {
      {"500 then 200", {Answer(500), Answer(200)}, {{30, 0, 26, 0}, {30, 4, 26, 1}},
       std::vector<std::int64_t>(26, 1)},
      {"200 then 302", {Answer(200), Answer(302)}, {{30, 26, 0, 0}, {30, 26, 4, 1}},
       std::vector<std::int64_t>(4, 1)},
      {"both 404", {Answer(404), Answer(404)}, {{30, 0, 26, 0}, {30, 0, 30, 1}},
       std::vector<std::int64_t>(30, 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearQueue();
    auto transport = std::make_shared<RecordingTransport>(row.answers);
    IngestClient* client = MakeClient(transport);
    QueueEvents(30);
    EXPECT_EQ(client->ingest(&ProgressLog::Record, 2, true), 0);
    const auto progress = ProgressLog::Take();
    EXPECT_EQ(progress, row.progress) << tavi_test::Describe(progress);
    std::vector<std::int64_t> counts;
    for (const auto& state : RowStates()) counts.push_back(state.failureCount);
    EXPECT_EQ(counts, row.failureCounts);
    ASSERT_EQ(DestroyClient(0), 0);
  }
}

TEST_F(IngestDeliveryTest, ProxyAccountReachesTheConnectorOnlyWithBothTexts) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;  // before each batch
    std::vector<std::string> appliedUsers;
  } rows[] = {
      {"user and password", {{"CORP\\alice", "secret"}}, {"alice"}},
      // The connector answers the challenge with the account it has: none.
      {"no entry", {}, {""}},
      {"empty password", {{"alice", ""}}, {""}},
      {"empty user", {{"", "secret"}}, {""}},
      // An entry with an empty text later leaves the earlier account in place.
      {"earlier account stays", {{"alice", "secret"}, {"bob", ""}}, {"alice", "alice"}},
      {"later account replaces it", {{"alice", "secret"}, {"bob", "other"}}, {"alice", "bob"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearQueue();
    // Every batch: a 407 offering Basic, then 200 once the account is applied.
    std::vector<ScriptedAttempt> answers;
    for (int i = 0; i < 2; ++i) {
      answers.push_back(analytics_test::ProxyChallenge407(CURLAUTH_BASIC));
      answers.push_back(Answer(200));
    }
    auto transport = std::make_shared<RecordingTransport>(answers);
    IngestClient* client = MakeClient(transport);
    const std::size_t batches = std::max<std::size_t>(row.settings.size(), 1);
    for (std::size_t i = 0; i < batches; ++i) {
      if (i < row.settings.size()) {
        EXPECT_EQ(client->setProxyCredentials(row.settings[i].first, row.settings[i].second, ""), 0);
      }
      QueueEvents(1);
      EXPECT_EQ(client->ingest(nullptr, 1, true), 0);
    }
    std::vector<std::string> users;
    for (const auto& applied : transport->script->applied) users.push_back(applied.credentials.user);
    EXPECT_EQ(users, row.appliedUsers);
    ASSERT_EQ(DestroyClient(0), 0);
  }
}

// The early answers fetch nothing, so no row is leased and no failure is
// counted for a fault of our own.
TEST_F(IngestDeliveryTest, NoFetchWithoutAnAddress) {
  RemoveDispatchTable();
  auto transport = std::make_shared<RecordingTransport>(Answers(1, 200));
  IngestClient* client = MakeClient(transport);
  ASSERT_EQ(client->ingestAddress(), "");
  QueueEvents(5);
  capture_.clear();
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, true), 2);
  EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR, "No ingest address to send out analytics"))
      << DescribeAnalyticsLines();
  EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 2"));
  EXPECT_TRUE((transport->requests() == 0));
  EXPECT_EQ(LeasedCount(), 0u);
  for (const auto& state : RowStates()) EXPECT_EQ(state.failureCount, 0);
}

TEST_F(IngestDeliveryTest, NoEventQueue) {
  // Without the maker's folder the queue cannot be opened.
  tavi_test::RemoveTree(home_ + "/Library/Application Support/Velmo");
  IngestClient* client = MakeClient(std::make_shared<RecordingTransport>(Answers(1, 200)));
  ASSERT_FALSE(client->hasEventQueue());
  capture_.clear();
  EXPECT_EQ(client->ingest(nullptr, 1, true), 2);
  EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR, "DB instance not initialized to send out analytics"));
  EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 2"));
  EXPECT_EQ(client->updateStatus({{1, "{}"}}, true), 5);
}

TEST_F(IngestDeliveryTest, AThreadThatDoesNotStartIsReportedAndLeasesNothing) {
  auto transport = std::make_shared<RecordingTransport>(Answers(1, 200));
  IngestClient* client = MakeClient(transport);
  QueueEvents(4);
  tavi_test::setDeliveryThreadStartFails(true);
  capture_.clear();
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, false), 10);
  EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR, "Unable to start the thread to send out analytics"));
  EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 10"));
  // The run is over: nothing counts in flight, and a destroy would not wait.
  EXPECT_EQ(client->sendsInFlight().load(), 0);
  EXPECT_FALSE(client->isDeliveryRunning());
  EXPECT_EQ(LeasedCount(), 0u) << "a run fetches its first batch only when it posts it";

  tavi_test::setDeliveryThreadStartFails(false);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 1, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{4, 4, 0, 1}}));
  EXPECT_TRUE(RowStates().empty());
}

TEST_F(IngestDeliveryTest, ASecondRunWhileOneIsUnderWayFetchesNothing) {
  Gate gate;
  std::vector<ScriptedAttempt> answers = Answers(4, 200);
  answers[0].during = [&] { gate.enterAndWait(); };
  auto transport = std::make_shared<RecordingTransport>(answers);
  IngestClient* client = MakeClient(transport);
  QueueEvents(60);

  std::int32_t first = -1;
  std::thread runner([&] { first = client->ingest(nullptr, 1, true); });
  gate.awaitEntered();
  EXPECT_TRUE(client->isDeliveryRunning());
  capture_.clear();
  EXPECT_EQ(client->ingest(nullptr, 2, true), 9);
  EXPECT_EQ(client->ingest(nullptr, 2, false), 9);
  EXPECT_TRUE(HasAnalyticsLine(tavi::INFO, "Ending processing event with return code 9"));
  EXPECT_EQ(LeasedCount(), 25u) << "the refused runs leased nothing";
  gate.open();
  runner.join();
  EXPECT_EQ(first, 0);

  // The 35 rows the refused runs left alone are there, unleased and unfailed.
  const auto states = RowStates();
  ASSERT_EQ(states.size(), 35u);
  for (const auto& state : states) {
    EXPECT_FALSE(state.leased);
    EXPECT_EQ(state.failureCount, 0);
  }
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 2, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{35, 26, 0, 0}, {35, 35, 0, 1}}));
}

// destroy while a request is in flight: it waits at most min(wait, 30000)
// sleeps of 1 ms (the test clock counts them), answers 1 and frees nothing;
// stopping stays set, so the run's later batches are refused: never fetched,
// their rows stay pending, without a failure.
TEST_F(IngestDeliveryTest, DestroyWhileARequestIsInFlight) {
  const struct {
    std::int32_t wait;
    std::int64_t sleptMilliseconds;
  } rows[] = {{0, 0}, {-5, 0}, {200, 200}, {50000, 30000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wait);
    ClearQueue();
    Gate gate;
    std::vector<ScriptedAttempt> answers = Answers(3, 200);
    answers[0].during = [&] { gate.enterAndWait(); };
    IngestClient* client = MakeClient(std::make_shared<RecordingTransport>(answers));
    QueueEvents(60);
    std::thread runner([&] { EXPECT_EQ(client->ingest(&ProgressLog::Record, 3, true), 0); });
    gate.awaitEntered();

    const std::int64_t before = platform::currentTime().seconds * 1000 +
                                platform::currentTime().microseconds / 1000;
    AnalyticsClient* handle = client_;
    EXPECT_EQ(DestroyAnalyticsClient(&handle, 0, row.wait), 1);
    EXPECT_EQ(handle, client_) << "a client still in use is not cleared";
    const std::int64_t after = platform::currentTime().seconds * 1000 +
                               platform::currentTime().microseconds / 1000;
    EXPECT_EQ(after - before, row.sleptMilliseconds);
    EXPECT_TRUE(client->isStopping());

    gate.open();
    runner.join();
    EXPECT_EQ(ProgressLog::Take(),
              (std::vector<IngestProgress>{{60, 26, 0, 0}, {60, 26, 26, 0}, {60, 26, 34, 1}}));
    const auto states = RowStates();
    ASSERT_EQ(states.size(), 34u);
    for (const auto& state : states) {
      EXPECT_FALSE(state.leased);
      EXPECT_EQ(state.failureCount, 0);
    }
    // Stopping is never cleared: a new run answers 8 and fetches nothing.
    EXPECT_EQ(client->ingest(nullptr, 1, true), 8);
    ASSERT_EQ(DestroyClient(0), 0);
    EXPECT_EQ(client_, nullptr);
  }
}

// A run between two batches counts as in flight: destroy does not free the
// client under it (the sanitizer build would see the loop use freed memory).
IngestClient* gDestroyedFromProgress = nullptr;
std::int32_t gDestroyResult = -1;
void DestroyOnFirstProgress(IngestProgress* progress) {
  ProgressLog::Record(progress);
  if (gDestroyedFromProgress != nullptr) {
    AnalyticsClient* handle = gDestroyedFromProgress;
    gDestroyResult = DestroyAnalyticsClient(&handle, 0, 0);
    gDestroyedFromProgress = nullptr;
  }
}

TEST_F(IngestDeliveryTest, DestroyBetweenTwoBatchesLeavesTheRunItsClient) {
  IngestClient* client = MakeClient(std::make_shared<RecordingTransport>(Answers(3, 200)));
  QueueEvents(60);
  gDestroyedFromProgress = client;
  EXPECT_EQ(client->ingest(&DestroyOnFirstProgress, 3, true), 0);
  EXPECT_EQ(gDestroyResult, 1);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{{60, 26, 0, 0}, {60, 26, 26, 0}, {60, 26, 34, 1}}));
  EXPECT_EQ(IngestClient::liveInstanceCount(), 1);
  EXPECT_EQ(client->sendsInFlight().load(), 0);
  ASSERT_EQ(DestroyClient(0), 0);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0);
}

// destroy with a wait returns 0 once the run on its own thread has ended,
// which it does soon after stopping is set: its later batches are refused.
TEST_F(IngestDeliveryTest, DestroyWaitsForARunOnItsOwnThread) {
  tavi_test::clearClock();  // destroy's sleeps are real here
  std::atomic<IngestClient*> watched{nullptr};
  Gate entered;
  std::vector<ScriptedAttempt> answers = Answers(3, 200);
  answers[0].during = [&] {
    // Holds the first request until destroy has set stopping.
    entered.open();
    while (!watched.load()->isStopping()) std::this_thread::yield();
  };
  IngestClient* client = MakeClient(std::make_shared<RecordingTransport>(answers));
  QueueEvents(60);
  watched.store(client);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 3, false), 0);
  entered.awaitOpen();
  EXPECT_EQ(DestroyClient(30000), 0);
  EXPECT_EQ(client_, nullptr);
  EXPECT_EQ(IngestClient::liveInstanceCount(), 0);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{{60, 26, 0, 0}, {60, 26, 26, 0}, {60, 26, 34, 1}}));
}

TEST_F(IngestDeliveryTest, CancelEndsTheRequestAndTheRunGoesOn) {
  IngestClient* client = nullptr;
  std::vector<ScriptedAttempt> answers = Answers(2, 200);
  answers[0].during = [&] { EXPECT_EQ(client->cancel(), 0); };
  client = MakeClient(std::make_shared<RecordingTransport>(answers));
  QueueEvents(30);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 2, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{30, 0, 26, 0}, {30, 4, 26, 1}}));
  std::vector<std::int64_t> counts;
  for (const auto& state : RowStates()) counts.push_back(state.failureCount);
  EXPECT_EQ(counts, std::vector<std::int64_t>(26, 1));
}

// The queue file is committed (synced) once per batch, as a bare loop of
// posts and updates does: the step that records a batch's outcome leases the
// next batch in the same transaction. Fetching it on its own would commit
// once more per batch.
int CountCommit(void* commits) {
  static_cast<std::atomic<int>*>(commits)->fetch_add(1);
  return 0;
}

TEST_F(IngestDeliveryAheadTest, OneCommitPerBatch) {
  auto transport = std::make_shared<RecordingTransport>(Answers(4, 200));
  IngestClient* client = MakeClient(transport);
  QueueEvents(100);
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  ASSERT_NE(queue, nullptr);
  std::atomic<int> commits{0};
  sqlite3_commit_hook(queue->connection(), &CountCommit, &commits);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 4, true), 0);
  sqlite3_commit_hook(queue->connection(), nullptr, nullptr);
  DatabaseHandler::ReleaseInstance(&queue);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{
                {100, 26, 0, 0}, {100, 52, 0, 0}, {100, 78, 0, 0}, {100, 100, 0, 1}}));
  EXPECT_TRUE(RowStates().empty());
  // The first fetch; three steps; the last batch's delete and its purge.
  EXPECT_EQ(commits.load(), 6);
}

// A batch fetched ahead that the run then does not post (stopped from the
// progress callback) is pending again as the run ends, not 600 s later; a
// row another deliverer leased meanwhile keeps that deliverer's lease.
TEST_F(IngestDeliveryAheadTest, ABatchFetchedAheadAndNotPostedIsGivenBack) {
  IngestClient* client = MakeClient(std::make_shared<RecordingTransport>(Answers(3, 200)));
  QueueEvents(60);
  const std::int64_t otherLease = tavi_test::kStartSeconds + 3;
  gAfterBatch = [&](const IngestProgress& progress) {
    if (progress.succeeded != 26 || progress.failed != 0) return;
    // The step of the first batch has leased the second.
    const auto times = SeenTimes();
    EXPECT_GT(times.at(27), 0);
    EXPECT_EQ(times.at(53), 0) << "the third batch is not leased yet";
    ExecOnQueue("UPDATE qel_analytics SET seentime = " + std::to_string(otherLease) +
                " WHERE `index` = 30");
    AnalyticsClient* handle = client_;
    EXPECT_EQ(DestroyAnalyticsClient(&handle, 0, 0), 1);
  };
  EXPECT_EQ(client->ingest(&RecordAndRunAfterBatch, 3, true), 0);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{{60, 26, 0, 0}, {60, 26, 26, 0}, {60, 26, 34, 1}}));
  const auto times = SeenTimes();
  ASSERT_EQ(times.size(), 34u);
  for (const auto& [index, seen] : times) {
    SCOPED_TRACE(index);
    EXPECT_EQ(seen, index == 30 ? otherLease : 0);
  }
  for (const auto& state : RowStates()) EXPECT_EQ(state.failureCount, 0);
}

// A batch may be posted only while every attempt of its post ends inside
// its lease: 600 s less three attempts of 180 s leaves 60 s to start it. A
// progress callback that takes that long makes the run give the batch back
// and fetch it again under a fresh lease.
TEST_F(IngestDeliveryAheadTest, ABatchLeasedTooLongBeforeItsPostIsFetchedAgain) {
  const struct {
    std::int64_t callbackSeconds;
    bool leasedAgain;
  } rows[] = {{0, false}, {59, false}, {60, true}, {700, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.callbackSeconds);
    ClearQueue();
    std::int64_t stepTime = 0;
    std::set<std::int64_t> leasesDuringPost;
    std::vector<ScriptedAttempt> answers = Answers(2, 200);
    answers[1].during = [&] {
      for (const auto& [index, seen] : SeenTimes()) leasesDuringPost.insert(seen);
    };
    auto transport = std::make_shared<RecordingTransport>(answers);
    IngestClient* client = MakeClient(transport);
    QueueEvents(30);
    gAfterBatch = [&](const IngestProgress& progress) {
      if (progress.done != 0) return;
      stepTime = platform::currentTime().seconds;
      tavi_test::advanceClock(row.callbackSeconds * 1000);
    };
    EXPECT_EQ(client->ingest(&RecordAndRunAfterBatch, 2, true), 0);
    EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{30, 26, 0, 0}, {30, 30, 0, 1}}));
    ASSERT_EQ(transport->requests(), 2u);
    EXPECT_EQ(EventNumbers(transport->bodies[1]), (std::vector<int>{26, 27, 28, 29}));
    EXPECT_EQ(leasesDuringPost,
              std::set<std::int64_t>{row.leasedAgain ? stepTime + row.callbackSeconds : stepTime});
    EXPECT_TRUE(RowStates().empty());
    ASSERT_EQ(DestroyClient(0), 0);
    gAfterBatch = nullptr;
  }
}

// The body of a batch is built ahead, while the post before it runs, from
// the rows then expected to make it up. A row delivered elsewhere meanwhile
// changes the batch: the body is built again, so the deleted row does not
// travel and the row that took its place does.
TEST_F(IngestDeliveryAheadTest, ABodyBuiltAheadIsUsedOnlyForItsOwnRows) {
  auto transport = std::make_shared<RecordingTransport>(Answers(4, 200));
  IngestClient* client = MakeClient(transport);
  QueueEvents(100);
  gAfterBatch = [&](const IngestProgress& progress) {
    // After the first batch: the step has read rows 53 to 78 for the third.
    if (progress.succeeded == 26) ExecOnQueue("DELETE FROM qel_analytics WHERE `index` = 60");
  };
  EXPECT_EQ(client->ingest(&RecordAndRunAfterBatch, 4, true), 0);
  ASSERT_EQ(transport->requests(), 4u);
  std::vector<int> third;
  for (int n = 52; n <= 78; ++n) {
    if (n != 59) third.push_back(n);
  }
  std::vector<int> fourth;
  for (int n = 79; n <= 99; ++n) fourth.push_back(n);
  EXPECT_EQ(EventNumbers(transport->bodies[2]), third);
  EXPECT_EQ(EventNumbers(transport->bodies[3]), fourth);
  EXPECT_EQ(ProgressLog::Take(),
            (std::vector<IngestProgress>{
                {100, 26, 0, 0}, {100, 52, 0, 0}, {100, 78, 0, 0}, {100, 99, 1, 1}}));
  EXPECT_TRUE(RowStates().empty());
}

// A step that cannot lease the next batch changes nothing, so the batch just
// posted is recorded on its own: delivered rows are not left to be sent
// again. The next batch, fetched before its post, cannot be leased either
// and counts as not delivered; its rows stay pending.
TEST_F(IngestDeliveryAheadTest, AStepThatFailsStillRecordsTheBatchItPosted) {
  std::vector<ScriptedAttempt> answers = Answers(2, 200);
  answers[0].during = [&] {
    ExecOnQueue(
        "CREATE TRIGGER no_lease BEFORE UPDATE OF seentime ON qel_analytics WHEN NEW.seentime > 0 "
        "BEGIN SELECT RAISE(ABORT, 'no lease'); END");
  };
  auto transport = std::make_shared<RecordingTransport>(answers);
  IngestClient* client = MakeClient(transport);
  QueueEvents(52);
  EXPECT_EQ(client->ingest(&ProgressLog::Record, 3, true), 0);
  EXPECT_EQ(ProgressLog::Take(), (std::vector<IngestProgress>{{52, 26, 0, 0}, {52, 26, 26, 1}}));
  EXPECT_EQ(transport->requests(), 1u);
  const auto states = RowStates();
  ASSERT_EQ(states.size(), 26u);
  EXPECT_EQ(states.front().index, 27);
  for (const auto& state : states) {
    EXPECT_FALSE(state.leased);
    EXPECT_EQ(state.failureCount, 0);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
