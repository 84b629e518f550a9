// One accepted send (kind 0xFFFFFFF0, so never throttled) from the service
// function to its row in the queue, beside the floor of any queue: a durable
// insert of the same row with a statement prepared once, into a file of the
// same schema (the queue's table and its indexes) in the same folder, opened with the same settings as the queue
// (SQLite's defaults: rollback journal, synchronous FULL; no pragma is set on
// either side). The two run alternately, round by round, in this one
// process, and the program prints the median ratio of a send to the floor
// with its minimum and maximum. A throttled send (dropped before anything is
// built) is timed on its own.
//
// The host is set up as in real use: a private root, the signed dispatch
// table next to the host (every send opens a dispatch session for "IsStage";
// the table, unchanged, is verified once), the console user's queue folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analytics/queue_schema.h"
#include "bench_root.h"
#include "paired_rounds.h"
#include "platform/testing.h"
#include "signed_table.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace {

using velmo::qel::analytics::AnalyticsEventMap;
using velmo::qel::analytics::kUnthrottledEventKind;

struct Setup {
  std::string root;
  std::string queueFolder;
  KVXAnalyticsClientService* service = nullptr;
  sqlite3* floorDb = nullptr;
  sqlite3_stmt* floorInsert = nullptr;  // prepared once
  std::string floorRow;  // the data of the row the service stored
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

const AnalyticsEventMap& Event() {
  static const AnalyticsEventMap event{{"event.subcategory", "bench"}, {"event.type", "launch"}};
  return event;
}

// The stored data of the service's last row, read back with raw SQLite.
std::string LastStoredRow(const std::string& path) {
  std::string data;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM qel_analytics ORDER BY `index` DESC LIMIT 1", -1,
                           &statement, nullptr) == SQLITE_OK &&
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
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kConsoleUser)) return false;
  setup.queueFolder = setup.root + "/Users/bench/Library/Application Support/Velmo/TAVI";
  std::filesystem::create_directories(setup.root +
                                      "/Users/bench/Library/Application Support/Velmo");
  const std::string span =
      "<DispatchTable version=\"1.0\">\n  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>https://ingest.example.test</IngestAnalytics>\n"
      "    <IsStage>false</IsStage>\n  </Table>\n</DispatchTable>";
  tavi_bench::SignedTable table;
  if (!tavi_bench::WriteSignedDispatchTable(setup.root, span, table)) return false;
  // A fixed clock keeps the throttled kind throttled for the whole run.
  tavi_test::setClock(platform::TimeOfDay{1798293600, 0});

  setup.service = KVXAnalyticsClientServiceCreate(nullptr);
  if (setup.service == nullptr ||
      KVXAnalyticsClientServiceSetDeviceGuid(setup.service, "bench-device") != 0 ||
      KVXAnalyticsClientServiceSendEvent(setup.service, &Event(), kUnthrottledEventKind) != 0 ||
      KVXAnalyticsClientServiceSendEvent(setup.service, &Event(), 1) != 0) {
    return false;
  }
  setup.floorRow = LastStoredRow(setup.queueFolder + "/qelanalytics.db");
  if (setup.floorRow.empty()) return false;

  // The floor's file: the same schema, in the same folder, the same journal.
  if (sqlite3_open(std::string(setup.queueFolder + "/floor.db").c_str(), &setup.floorDb) !=
      SQLITE_OK) {
    return false;
  }
  sqlite3_busy_timeout(setup.floorDb, 2000);
  // The queue's own table and indexes (an insert writes the lease index's
  // page too) and its insert statement, prepared once.
  namespace schema = velmo::qel::analytics::schema;
  for (const char* statement :
       {schema::kCreateDataTable, schema::kCreateLeaseIndex, schema::kCreatePurgeIndex}) {
    if (sqlite3_exec(setup.floorDb, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
  }
  return sqlite3_prepare_v2(setup.floorDb, schema::kInsertEvent, -1, &setup.floorInsert,
                            nullptr) == SQLITE_OK;
}

bool SendOnce() {
  return KVXAnalyticsClientServiceSendEvent(TheSetup().service, &Event(), kUnthrottledEventKind) ==
         0;
}

bool RawInsertOnce() {
  const Setup& setup = TheSetup();
  sqlite3_stmt* statement = setup.floorInsert;
  sqlite3_bind_text(statement, 1, "Ingest", -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, setup.floorRow.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, " 2026-12-26T14:00:00.000Z", -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, 4, "Unknown", -1, SQLITE_STATIC);
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

void BM_AcceptedSend(benchmark::State& state) {
  for (auto _ : state) {
    if (!SendOnce()) {
      state.SkipWithError("send refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawInsertFloor(benchmark::State& state) {
  for (auto _ : state) {
    if (!RawInsertOnce()) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ThrottledSend(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(KVXAnalyticsClientServiceSendEvent(TheSetup().service, &Event(), 1));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AcceptedSend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawInsertFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThrottledSend);

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "analytics_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Subject and floor alternately, round by round, in this process.
  const auto send =
      tavi_bench::RunPairedRounds([] { SendOnce(); }, [] { RawInsertOnce(); }, 15, 40);
  std::printf("\n");
  tavi_bench::PrintPairedRatio("accepted send", "prepared durable insert, same settings", send);
  Setup& setup = TheSetup();
  sqlite3_finalize(setup.floorInsert);
  sqlite3_close(setup.floorDb);
  KVXServiceRelease(reinterpret_cast<KVXService*>(setup.service));
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
