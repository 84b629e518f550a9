// The event queue beside raw SQLite on the same kind of file (same table and
// indexes, default journal, same rows), subject and floor alternating round
// by round in one run:
//   - queueEvent beside an autocommit INSERT through a statement prepared
//     once;
//   - 4 processes queueing at once beside 4 processes inserting at once;
//   - a fetch / delete cycle of 25 events on a 20,000-row queue beside the
//     same statements, prepared once.
// and the queue against itself in two states, each its own queue file:
//   - a fetch / delete cycle of up to 25 events (with its purge) on a queue
//     of 10,000 and of 100,000 rows beside one of 10 rows, and on 100,000
//     beside 10,000;
//   - a fetch of 25 events from 100,000 rows whose first 90,000 are under
//     a lease beside one from 100,000 rows with none under a lease.
// Subject and floor alternate round by round (paired_rounds.h); each
// benchmark prints, and reports as counters, the median ratio subject/floor
// with the smallest and the largest.
//
// Everything lives under a temporary root that is removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analytics/database_handler.h"
#include "analytics/queue_schema.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/users.h"
#include "bench_root.h"
#include "paired_rounds.h"

namespace {

using velmo::qel::analytics::DatabaseHandler;
namespace schema = velmo::qel::analytics::schema;

constexpr int kRounds = 15;
const std::string kEvent =
    "{\"data\":{\"event.category\":\"install\",\"event.language\":\"en_US\"},\"project\":"
    "\"bench\",\"environment\":\"prod\"}";

struct Fixture {
  std::string root;
  std::string floorFile;

  Fixture() {
    if (!tavi_bench::MakeBenchRoot(root)) std::abort();
    const std::string home =
        platform::homeFolderOf(platform::effectiveUserId()).value_or(root + "/Users/bench");
    const std::string velmo = home + "/Library/Application Support/Velmo";
    platform::createDirectoryWithIntermediates(velmo);
    platform::createDirectoryWithIntermediates(velmo + "/Floor");
    floorFile = velmo + "/Floor/floor.db";
    sqlite3* db = openFloor();
    for (const char* statement :
         {schema::kCreateDataTable, schema::kCreateLeaseIndex, schema::kCreatePurgeIndex}) {
      sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  ~Fixture() {
    tavi_bench::RemoveBenchRoot(root);
  }
  sqlite3* openFloor() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(floorFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// A statement prepared once for the floor.
struct Prepared {
  sqlite3_stmt* statement = nullptr;
  Prepared(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  }
  ~Prepared() { sqlite3_finalize(statement); }
  // Steps to the end; the rows' first column goes to `rows` when given.
  void run(std::vector<std::int64_t>* rows = nullptr) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (rows) rows->push_back(sqlite3_column_int64(statement, 0));
    }
    if (rc != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

void BindRow(sqlite3_stmt* statement) {
  sqlite3_bind_text(statement, 1, "Ingest", -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, kEvent.c_str(), static_cast<int>(kEvent.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, " 2026-12-19T14:35:24.000Z", -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 4, "bench", -1, SQLITE_STATIC);
}

void Report(benchmark::State& state, const char* what, const tavi_bench::PairedRatio& ratio) {
  state.counters["ratio_median"] = ratio.median;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_max"] = ratio.max;
  tavi_bench::PrintPairedRatio(what, ratio);
}

void BM_QueueEventVsRawInsert(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  if (queue == nullptr) std::abort();
  sqlite3* floor = fixture.openFloor();
  tavi_bench::PairedRatio ratio;
  {
    Prepared insert(floor, schema::kInsertEvent);
    for (auto _ : state) {
      ratio = tavi_bench::RunPairedRounds(
          [&] {
            if (queue->queueEvent(kEvent, "Ingest", "bench") != 0) std::abort();
          },
          [&] {
            BindRow(insert.statement);
            insert.run();
          },
          kRounds, 40);
    }
  }
  sqlite3_close(floor);
  DatabaseHandler::ReleaseInstance(&queue);
  Report(state, "queueEvent vs raw insert", ratio);
}
BENCHMARK(BM_QueueEventVsRawInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs `body` in `count` processes released together, until the last has
// finished.
template <typename Body>
void InProcesses(int count, Body body) {
  int go[2];
  if (::pipe(go) != 0) std::abort();
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(2);  // released when the pipe closes
      ::_exit(body() ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }
}

void BM_FourProcessesQueueingVsFourRawInserters(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  constexpr int kProcesses = 4;
  constexpr int kInserts = 20;
  tavi_bench::PairedRatio ratio;
  for (auto _ : state) {
    // No instance is open in this process: each child opens its own.
    ratio = tavi_bench::RunPairedRounds(
        [] {
          InProcesses(kProcesses, [] {
            DatabaseHandler* queue = DatabaseHandler::GetInstance();
            if (queue == nullptr) return false;
            bool ok = true;
            for (int i = 0; i < kInserts; ++i) {
              ok &= queue->queueEvent(kEvent, "Ingest", "bench") == 0;
            }
            DatabaseHandler::ReleaseInstance(&queue);
            return ok;
          });
        },
        [&fixture] {
          InProcesses(kProcesses, [&fixture] {
            sqlite3* db = fixture.openFloor();
            {
              Prepared insert(db, schema::kInsertEvent);
              for (int i = 0; i < kInserts; ++i) {
                BindRow(insert.statement);
                insert.run();
              }
            }
            sqlite3_close(db);
            return true;
          });
        },
        kRounds, 1);
  }
  Report(state, "4 processes queueing vs 4 raw inserters", ratio);
}
BENCHMARK(BM_FourProcessesQueueingVsFourRawInserters)->Iterations(1)->Unit(benchmark::kMillisecond);

// Tops a queue table up to `rows` rows.
void FillTo(sqlite3* db, int rows) {
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM qel_analytics) UNION ALL SELECT i + 1 "
      "FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO qel_analytics (analytics_type, data, datetime, client) SELECT 'Ingest', '" +
      kEvent + "', ' 2026-12-19T14:35:24.000Z', 'bench' FROM n WHERE i < " + std::to_string(rows);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void BM_FetchDeleteCycleOn20000Rows(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  constexpr int kCycles = 10;  // per round
  constexpr int kBatch = 25;
  // Every cycle takes 25 rows away: start high enough that the queue still
  // holds 20,000 after the warm-up and every round.
  constexpr int kRows = 20000 + (kRounds + 1) * kCycles * kBatch;
  DatabaseHandler* queue = DatabaseHandler::GetInstance();
  if (queue == nullptr) std::abort();
  sqlite3* floor = fixture.openFloor();
  FillTo(queue->connection(), kRows);
  FillTo(floor, kRows);
  tavi_bench::PairedRatio ratio;
  {
    Prepared begin(floor, schema::kBeginFetch);
    Prepared select(floor, schema::kSelectPending);
    Prepared mark(floor, schema::WithIndexList(schema::kMarkSeenHead, kBatch));
    Prepared end(floor, schema::kEndFetch);
    Prepared remove(floor, schema::WithIndexList(schema::kDeleteHead, kBatch));
    Prepared purge(floor, schema::kPurgeFailed);
    const std::int64_t now = ::time(nullptr);
    for (auto _ : state) {
      ratio = tavi_bench::RunPairedRounds(
          [&] {
            std::map<std::int64_t, std::string> events;
            if (queue->fetchEvents(events, "Ingest", kBatch) != 0) std::abort();
            std::vector<std::int64_t> indexes;
            for (const auto& [index, text] : events) indexes.push_back(index);
            if (queue->updateEventStatus(indexes, true) != 0) std::abort();
          },
          [&] {
            begin.run();
            sqlite3_bind_int64(select.statement, 1, now - 600);
            sqlite3_bind_text(select.statement, 2, "Ingest", -1, SQLITE_STATIC);
            sqlite3_bind_int64(select.statement, 3, kBatch);
            std::vector<std::int64_t> indexes;
            select.run(&indexes);
            if (indexes.size() != kBatch) std::abort();
            sqlite3_bind_int64(mark.statement, 1, now);
            for (int i = 0; i < kBatch; ++i) sqlite3_bind_int64(mark.statement, i + 2, indexes[i]);
            mark.run();
            end.run();
            for (int i = 0; i < kBatch; ++i) sqlite3_bind_int64(remove.statement, i + 1, indexes[i]);
            remove.run();
            purge.run();
          },
          kRounds, kCycles);
    }
  }
  sqlite3_close(floor);
  DatabaseHandler::ReleaseInstance(&queue);
  Report(state, "fetch/delete 25 on 20,000 rows vs raw SQL", ratio);
}
BENCHMARK(BM_FetchDeleteCycleOn20000Rows)->Iterations(1)->Unit(benchmark::kMillisecond);

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Adds `count` rows to a queue table in one statement.
void AddRows(sqlite3* db, int count) {
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
               std::to_string(count) +
               ") INSERT INTO qel_analytics (analytics_type, data, datetime, client) SELECT "
               "'Ingest', '" +
               kEvent + "', ' 2026-12-19T14:35:24.000Z', 'bench' FROM n");
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// States of the queue measured against each other in one process. Each state
// is a queue file of its own: while another is in use it is parked in a
// folder of the root, and using it releases the queue, swaps the files at the
// queue's path and takes the queue again (none of which is timed). The file
// that was there first is put back at the end.
class QueueStates {
 public:
  QueueStates() : parked_(TheFixture().root + "/parked") {
    platform::createDirectoryWithIntermediates(parked_);
    queue_ = DatabaseHandler::GetInstance();
    if (queue_ == nullptr) std::abort();
    live_ = queue_->path();
  }
  ~QueueStates() {
    use(kOriginal, nullptr);
    DatabaseHandler::ReleaseInstance(&queue_);
  }
  QueueStates(const QueueStates&) = delete;
  QueueStates& operator=(const QueueStates&) = delete;

  // The queue in state `name`; `make` fills a fresh queue file the first
  // time the state is used.
  DatabaseHandler& use(const std::string& name, const std::function<void(sqlite3*)>& make) {
    if (name == current_) return *queue_;
    DatabaseHandler::ReleaseInstance(&queue_);
    if (queue_ != nullptr || std::rename(live_.c_str(), parkedFile(current_).c_str()) != 0) {
      std::abort();
    }
    const bool fresh = std::rename(parkedFile(name).c_str(), live_.c_str()) != 0;
    current_ = name;
    queue_ = DatabaseHandler::GetInstance();
    if (queue_ == nullptr) std::abort();
    if (fresh && make) make(queue_->connection());
    return *queue_;
  }

 private:
  std::string parkedFile(const std::string& name) const { return parked_ + "/" + name + ".db"; }

  std::string parked_;
  std::string live_;
  static constexpr char kOriginal[] = "original";  // the file that was there first
  std::string current_ = kOriginal;
  DatabaseHandler* queue_ = nullptr;
};

constexpr int kFetched = 25;      // events asked for by each fetch
constexpr int kTimedCycles = 20;  // per side and round

// One side: `kTimedCycles` fetch / delete cycles of up to 25 events (each
// with its purge) on the queue in state `name`, of `rows` pending rows. The rows
// delivered are queued again after each cycle, untimed, so every cycle
// meets the same number of rows. Answers the time of one cycle.
double TimeFetchDeleteCycles(QueueStates& states, const std::string& name, int rows) {
  DatabaseHandler& queue = states.use(name, [rows](sqlite3* db) { AddRows(db, rows); });
  const int expected = std::min(rows, kFetched);
  double total = 0;
  for (int cycle = -1; cycle < kTimedCycles; ++cycle) {  // cycle -1 warms the file up
    const auto start = std::chrono::steady_clock::now();
    std::map<std::int64_t, std::string> events;
    if (queue.fetchEvents(events, "Ingest", kFetched) != 0) std::abort();
    std::vector<std::int64_t> indexes;
    for (const auto& [index, text] : events) indexes.push_back(index);
    if (queue.updateEventStatus(indexes, true) != 0) std::abort();
    if (cycle >= 0) total += Since(start);
    if (static_cast<int>(indexes.size()) != expected) std::abort();
    AddRows(queue.connection(), expected);
  }
  return total / kTimedCycles;
}

void FetchDeleteOnRowsVsRows(benchmark::State& state, const char* what, int rows, int floorRows) {
  QueueStates states;
  const std::string name = "rows" + std::to_string(rows);
  const std::string floorName = "rows" + std::to_string(floorRows);
  tavi_bench::PairedRatio ratio;
  for (auto _ : state) {
    ratio = tavi_bench::RunPairedTimedRounds(
        [&] { return TimeFetchDeleteCycles(states, name, rows); },
        [&] { return TimeFetchDeleteCycles(states, floorName, floorRows); }, kRounds);
  }
  Report(state, what, ratio);
}

void BM_FetchDeleteOn10000RowsVs10Rows(benchmark::State& state) {
  FetchDeleteOnRowsVsRows(state, "fetch/delete 25: 10k vs 10 rows", 10000, 10);
}
BENCHMARK(BM_FetchDeleteOn10000RowsVs10Rows)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FetchDeleteOn100000RowsVs10Rows(benchmark::State& state) {
  FetchDeleteOnRowsVsRows(state, "fetch/delete 25: 100k vs 10 rows", 100000, 10);
}
BENCHMARK(BM_FetchDeleteOn100000RowsVs10Rows)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same number of events in every cycle (the 10-row queue has only 10 to
// hand out): the length of the queue alone.
void BM_FetchDeleteOn100000RowsVs10000Rows(benchmark::State& state) {
  FetchDeleteOnRowsVsRows(state, "fetch/delete 25: 100k vs 10k rows", 100000, 10000);
}
BENCHMARK(BM_FetchDeleteOn100000RowsVs10000Rows)->Iterations(1)->Unit(benchmark::kMillisecond);

// One side: `kTimedCycles` fetches of 25 events from a queue of 100,000 rows
// whose first `leased` rows are under a lease taken when the file was made
// (it lasts 600 s, far longer than the benchmark).
// The 25 rows each fetch leases are given back after it, untimed. Answers
// the time of one fetch.
double TimeFetches(QueueStates& states, int leased) {
  constexpr int kRows = 100000;
  const std::int64_t leaseTime = ::time(nullptr);
  DatabaseHandler& queue =
      states.use("leased" + std::to_string(leased), [leased, leaseTime](sqlite3* db) {
        AddRows(db, kRows);
        Exec(db, "UPDATE qel_analytics SET seentime = " + std::to_string(leaseTime) +
                     " WHERE `index` <= " + std::to_string(leased));
      });
  double total = 0;
  for (int cycle = -1; cycle < kTimedCycles; ++cycle) {
    const auto start = std::chrono::steady_clock::now();
    std::map<std::int64_t, std::string> events;
    if (queue.fetchEvents(events, "Ingest", kFetched) != 0) std::abort();
    if (cycle >= 0) total += Since(start);
    // The rows under the lease stay leased throughout.
    if (events.size() != kFetched || events.begin()->first != leased + 1) std::abort();
    Exec(queue.connection(), "UPDATE qel_analytics SET seentime = 0 WHERE `index` BETWEEN " +
                                 std::to_string(events.begin()->first) + " AND " +
                                 std::to_string(events.rbegin()->first));
  }
  return total / kTimedCycles;
}

void BM_FetchPast90000LeasedRowsVsNoneLeased(benchmark::State& state) {
  QueueStates states;
  tavi_bench::PairedRatio ratio;
  for (auto _ : state) {
    ratio = tavi_bench::RunPairedTimedRounds([&] { return TimeFetches(states, 90000); },
                                             [&] { return TimeFetches(states, 0); }, kRounds);
  }
  Report(state, "fetch 25: 90k of 100k leased vs none", ratio);
}
BENCHMARK(BM_FetchPast90000LeasedRowsVsNoneLeased)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The fixture is made on first use; its folder goes with it.
  delete &TheFixture();
  return 0;
}
