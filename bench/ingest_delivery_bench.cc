// Delivering N queued events (N = 1, 50, 1000; one run of ceil(N / 25) batch
// counts, posted 26 to a request) to a server on 127.0.0.1 that answers each
// request at once, beside the floor of the same work done raw: one fetch of
// the rows through the queue, then for each batch a libcurl POST of the same
// body on a fresh connection and the queue's update of the batch's rows. The
// queue is refilled untimed before each delivery of either side. Subject and
// floor run alternately, round by round, in this one process; the program
// prints the median ratio with its minimum and maximum for each N.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/ingest_request.h"
#include "bench_root.h"
#include "paired_rounds.h"
#include "signed_table.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace {

using velmo::qel::analytics::BuildIngestRequestBody;
using velmo::qel::analytics::DatabaseHandler;
using velmo::qel::analytics::IngestEventMap;
using velmo::qel::analytics::kEventsPerPost;

constexpr int kSizes[] = {1, 50, 1000};

// The batch count that fetches all n events.
std::uint32_t BatchCountFor(int events) { return static_cast<std::uint32_t>((events + 24) / 25); }

// Reads each request (head and Content-Length body) and answers
// "200, nothing more" on it, closing the connection.
class ImmediateServer {
 public:
  // Binds port 0 on the loopback address, so the kernel picks a free port, which getsockname()
  // then reads back for the URL. The socket already listens when the thread starts, so an early
  // client waits in the backlog instead of being refused. False leaves no thread running.
  bool start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  // The flag is set before the socket is shut down, so that when accept() fails, serve() finds it
  // set at the loop test and returns instead of trying again. The join comes last, as it waits for
  // that return.
  void stop() {
    stopping_.store(true);
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  // Handles one connection at a time and answers it once, so requests made in parallel would queue
  // behind each other.
  void serve() {
    while (!stopping_.load()) {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string data;
      char buffer[65536];
      std::size_t headEnd = std::string::npos;
      std::size_t wanted = 0;
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // The head may arrive split over several reads, so the search runs over everything
        // gathered so far, and stops once the blank line is found. The total to wait for is then
        // fixed: with the blank line at offset 120 and a Content-Length of 500, wanted is 120 + 4
        // + 500 = 624 bytes. Without the field before the blank line, the request ends with its
        // head.
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
          const std::size_t field = data.find("Content-Length:");
          wanted = headEnd + 4 +
                   (field != std::string::npos && field < headEnd
                        ? std::stoul(data.substr(field + 15))
                        : 0);
        }
        if (headEnd != std::string::npos && data.size() >= wanted) break;
      }
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      if (::write(fd, kReply, sizeof kReply - 1) < 0) {
      }
      ::close(fd);
    }
  }

  int listenFd_ = -1;
  int port_ = 0;
  // Written by the thread that calls stop() and read by the server thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Setup {
  std::string root;
  std::string queuePath;
  std::string url;
  ImmediateServer server;
  KVXAnalyticsClientService* service = nullptr;
  std::string eventText;  // one real event, as the service stored it
  // The floor's batches, in order, for each size of kSizes.
  std::map<int, std::vector<std::string>> bodies;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Refills the queue with `events` copies of the event, in one transaction of
// a connection of its own.
void FillQueue(int events) {
  Setup& setup = TheSetup();
  sqlite3* db = nullptr;
  sqlite3_open_v2(setup.queuePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN; DELETE FROM qel_analytics;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO qel_analytics (analytics_type, data, datetime, client) "
                     "VALUES ('Ingest', ?, '2026-12-26T14:00:00.000Z', 'TAVILib')",
                     -1, &insert, nullptr);
  for (int i = 0; i < events; ++i) {
    sqlite3_bind_text(insert, 1, setup.eventText.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Returns an empty string when the file, the query or the row is missing, which Prepare() takes as
// failure. The text is copied before the statement is finalized, since SQLite's pointer dies with
// it.
std::string StoredEvent(const std::string& path) {
  std::string data;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM qel_analytics LIMIT 1", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      data = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return data;
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!setup.server.start()) return false;
  setup.url = "http://127.0.0.1:" + std::to_string(setup.server.port());
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kConsoleUser)) return false;
  std::filesystem::create_directories(setup.root +
                                      "/Users/bench/Library/Application Support/Velmo");
  setup.queuePath =
      setup.root + "/Users/bench/Library/Application Support/Velmo/TAVI/qelanalytics.db";
  tavi_bench::SignedTable table;
  if (!tavi_bench::WriteSignedDispatchTable(
          setup.root,
          "<DispatchTable version=\"1.0\">\n  <Table scope=\"GM\">\n    <IngestAnalytics>" +
              setup.url + "</IngestAnalytics>\n  </Table>\n</DispatchTable>",
          table)) {
    return false;
  }

  velmo::qel::analytics::AnalyticsClientConfig config;
  config.callerId = 7;
  config.project = "bench";
  setup.service = KVXAnalyticsClientServiceCreate(&config);
  const velmo::qel::analytics::AnalyticsEventMap event{{"event.subcategory", "bench"}};
  if (setup.service == nullptr ||
      KVXAnalyticsClientServiceSetDeviceGuid(setup.service, "bench-device") != 0 ||
      KVXAnalyticsClientServiceSendEvent(setup.service, &event, 1) != 0) {
    return false;
  }
  setup.eventText = StoredEvent(setup.queuePath);
  if (setup.eventText.empty()) return false;

  // The floor posts the bodies the subject builds: the same batches of the
  // same text.
  for (const int events : kSizes) {
    IngestEventMap batch;
    for (int i = 0; i < events; ++i) {
      batch.emplace(i, setup.eventText);
      if (batch.size() == kEventsPerPost || i + 1 == events) {
        setup.bodies[events].push_back(BuildIngestRequestBody(batch));
        batch.clear();
      }
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return true;
}

void DeliverThroughTheLibrary(int events) {
  if (KVXAnalyticsClientServiceIngest(TheSetup().service, nullptr, BatchCountFor(events), true) !=
      0) {
    std::fprintf(stderr, "ingest_delivery_bench: delivery failed\n");
    std::exit(1);
  }
}

// libcurl treats a return value other than the byte count it passed as a write error; without a
// callback it would print the body to stdout.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void RawFloor(int count) {
  Setup& setup = TheSetup();
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  std::map<std::int64_t, std::string> events;
  if (queue == nullptr ||
      queue->fetchEvents(events, "Ingest", static_cast<std::int32_t>(25 * BatchCountFor(count))) !=
          0 ||
      events.size() != static_cast<std::size_t>(count)) {
    std::fprintf(stderr, "ingest_delivery_bench: floor fetch failed\n");
    std::exit(1);
  }
  const std::string url = setup.url + "/ingest/?api_key=wox-bandrel";
  auto next = events.begin();
  for (const std::string& body : setup.bodies[count]) {
    std::vector<std::int64_t> indexes;
    for (std::size_t i = 0; i < kEventsPerPost && next != events.end(); ++i, ++next) {
      indexes.push_back(next->first);
    }
    CURL* curl = curl_easy_init();
    curl_slist* fields = curl_slist_append(nullptr, "x-api-key: wox-bandrel");
    fields = curl_slist_append(fields, "content-type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(fields);
    curl_easy_cleanup(curl);
    if (queue->updateEventStatus(indexes, status / 100 == 2) != 0) {
      std::fprintf(stderr, "ingest_delivery_bench: floor update failed\n");
      std::exit(1);
    }
  }
  DatabaseHandler::ReleaseInstance(&queue);
}

void BM_Deliver(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillQueue(events);
    state.ResumeTiming();
    DeliverThroughTheLibrary(events);
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_Deliver)->Arg(1)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RawFloor(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillQueue(events);
    state.ResumeTiming();
    RawFloor(events);
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_RawFloor)->Arg(1)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

// One side's share of a round: `calls` deliveries of `events` events, each
// after an untimed refill; the mean time of one delivery.
double TimedDeliveries(void (*deliver)(int), int events, int calls) {
  double total = 0;
  for (int i = 0; i < calls; ++i) {
    FillQueue(events);
    total += tavi_bench::TimeCalls([&] { deliver(events); }, 1);
  }
  return total / calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "ingest_delivery_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  std::printf("\n%d rounds, subject and floor alternately\n", rounds);
  for (const int events : kSizes) {
    // Small runs take a millisecond or two: several deliveries per round
    // keep one slow one from deciding the round.
    const int calls = events == 1 ? 20 : events <= 50 ? 10 : 2;
    const auto delivery = tavi_bench::RunPairedTimedRounds(
        [&] { return TimedDeliveries(&DeliverThroughTheLibrary, events, calls); },
        [&] { return TimedDeliveries(&RawFloor, events, calls); }, rounds);
    const std::string name =
        std::to_string(events) + (events == 1 ? " event" : " events") + " / raw floor";
    tavi_bench::PrintPairedRatio(name.c_str(), delivery);
  }

  Setup& setup = TheSetup();
  KVXServiceRelease(reinterpret_cast<KVXService*>(setup.service));
  setup.server.stop();
  curl_global_cleanup();
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
