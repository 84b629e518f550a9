// The PCD database layer beside raw SQLite doing the same work:
// - PCDDatabaseGetValue beside prepare/step/finalize of the same SELECT;
// - PCDDatabaseSetValue plus PCDDatabaseCommit beside a raw BEGIN,
//   INSERT OR REPLACE and COMMIT.
// Subject and floor each have a cache database of their own under a private
// root. Google Benchmark times each of the four alone; then subject and floor
// run alternately round by round, and the program prints the median ratio
// with the smallest and largest. Arguments after Google Benchmark's own:
// [rounds] [get calls per round] [set calls per round].
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/pcd_database.h"
#include "config/pcd_database_functions.h"
#include "config/pcd_schema.h"
#include "bench_root.h"
#include "paired_rounds.h"

namespace {

const char kSelect[] =
    "SELECT value FROM domain_data WHERE domain = 1 AND subdomain = 'bench' AND key = 'key'";

struct Setup {
  std::string root;
  PCDDatabaseHandle* handle = nullptr;  // the subject's cache
  sqlite3* raw = nullptr;               // the floor's own file
  int counter = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

sqlite3_stmt* PrepareOrDie(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "pcd_database_bench: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

void RawExec(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = PrepareOrDie(db, sql);
  while (sqlite3_step(statement) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kNone, "tavi-pcd-bench")) {
    return false;
  }
  std::filesystem::create_directories(setup.root + "/Library/Application Support");
  if (PCDDatabaseOpenCache(&setup.handle, false) != 0 ||
      PCDDatabaseSetValue(setup.handle, 1, "bench", "key", "a value of moderate length") != 0 ||
      PCDDatabaseCommit(setup.handle) != 0) {
    return false;
  }
  // The floor's file: the same schema, made by the layer, then used raw.
  const std::string floorFolder = setup.root + "/floor";
  { PCDDatabase made(floorFolder, "cache.db", &kPCDCacheSchema, true, true, 0, true, 6); }
  if (sqlite3_open_v2((floorFolder + "/cache.db").c_str(), &setup.raw, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_busy_timeout(setup.raw, 2000);
  RawExec(setup.raw,
          "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
          "VALUES (1, 'bench', 'key', 'a value of moderate length')");
  return true;
}

void GetValue() {
  const char* value = nullptr;
  (void)PCDDatabaseGetValue(TheSetup().handle, 1, "bench", "key", &value);
  benchmark::DoNotOptimize(value);
}

void RawSelect() {
  sqlite3_stmt* statement = PrepareOrDie(TheSetup().raw, kSelect);
  if (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
}

void SetAndCommit() {
  Setup& setup = TheSetup();
  const std::string value = std::to_string(++setup.counter);
  (void)PCDDatabaseSetValue(setup.handle, 1, "bench", "written", value.c_str());
  (void)PCDDatabaseCommit(setup.handle);
}

void RawInsertAndCommit() {
  Setup& setup = TheSetup();
  const std::string value = std::to_string(++setup.counter);
  char* sql = sqlite3_mprintf(
      "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
      "VALUES (%d, '%q', '%q', '%q')",
      1, "bench", "written", value.c_str());
  RawExec(setup.raw, "BEGIN");
  RawExec(setup.raw, sql);
  RawExec(setup.raw, "COMMIT");
  sqlite3_free(sql);
}

template <void (*Operation)()>
void Run(benchmark::State& state) {
  for (auto _ : state) Operation();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Run<GetValue>)->Name("PCDDatabaseGetValue");
BENCHMARK(Run<RawSelect>)->Name("RawSelect");
BENCHMARK(Run<SetAndCommit>)->Name("PCDDatabaseSetValue+Commit");
BENCHMARK(Run<RawInsertAndCommit>)->Name("RawInsertOrReplace+Commit");

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "pcd_database_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const int getCalls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int setCalls = argc > 3 ? std::atoi(argv[3]) : 20;
  const auto get = tavi_bench::RunPairedRounds(GetValue, RawSelect, rounds, getCalls);
  const auto set = tavi_bench::RunPairedRounds(SetAndCommit, RawInsertAndCommit, rounds, setCalls);
  std::printf("\n%d rounds, subject and floor alternately\n", rounds);
  tavi_bench::PrintPairedRatio("get value / raw select", get);
  tavi_bench::PrintPairedRatio("set + commit / raw insert", set);

  Setup& setup = TheSetup();
  sqlite3_close(setup.raw);
  (void)PCDDatabaseClose(setup.handle);
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
