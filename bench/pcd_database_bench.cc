// The PCD cache store beside raw SQLite doing the same work on a file of the
// same schema, with the connection settings of the store (journal mode
// "TRUNCATE", a busy timeout of 2000 ms, SQLite's default synchronous mode):
// - PCDCacheStoreGetValue beside a SELECT of the same row, prepared once:
//   bind, step, read the text, reset;
// - PCDCacheStoreSetValue (one transaction, committed before it returns)
//   beside an INSERT OR REPLACE of the same row, prepared once and run in
//   autocommit mode: one transaction of the same durability.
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

#include "bench_root.h"
#include "config/pcd_cache_store.h"
#include "config/pcd_database.h"
#include "config/pcd_schema.h"
#include "paired_rounds.h"

using tavi::config::kPCDCacheSchema;
using tavi::config::PCDDatabase;

namespace {

const char kValue[] = "a value of moderate length";

const char kSelect[] =
    "SELECT value FROM domain_data WHERE domain = ?1 AND subdomain = ?2 AND key = ?3";
const char kUpsert[] =
    "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) VALUES (?1, ?2, ?3, ?4)";

struct Setup {
  std::string root;
  PCDCacheStore* store = nullptr;  // the subject's cache
  sqlite3* raw = nullptr;          // the floor's own file
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* upsert = nullptr;
  int counter = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

[[noreturn]] void Die(sqlite3* db) {
  std::fprintf(stderr, "pcd_database_bench: %s\n", sqlite3_errmsg(db));
  std::exit(1);
}

sqlite3_stmt* PrepareOrDie(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Die(db);
  }
  return statement;
}

// The first column of a one-row statement run once ("" when none).
std::string RawText(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = PrepareOrDie(db, sql);
  std::string text;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return text;
}

void RawUpsert(const char* key, const char* value) {
  Setup& setup = TheSetup();
  sqlite3_bind_int(setup.upsert, 1, 0);
  sqlite3_bind_text(setup.upsert, 2, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(setup.upsert, 3, key, -1, SQLITE_STATIC);
  sqlite3_bind_text(setup.upsert, 4, value, -1, SQLITE_STATIC);
  if (sqlite3_step(setup.upsert) != SQLITE_DONE) Die(setup.raw);
  sqlite3_reset(setup.upsert);
  sqlite3_clear_bindings(setup.upsert);
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kNone, "tavi-pcd-bench")) {
    return false;
  }
  std::filesystem::create_directories(setup.root + "/Library/Application Support");
  if (PCDCacheStoreOpen(0, &setup.store) != 0 ||
      PCDCacheStoreSetValue(setup.store, "bench", "key", kValue) != 0) {
    return false;
  }
  // The floor's file: the same schema, made by the layer, then used raw with
  // the store's connection settings.
  const std::string floorFolder = setup.root + "/floor";
  { PCDDatabase made(floorFolder, "cache.db", &kPCDCacheSchema, true, true, 0, true, 6); }
  if (sqlite3_open_v2((floorFolder + "/cache.db").c_str(), &setup.raw, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_busy_timeout(setup.raw, 2000);
  if (RawText(setup.raw, "PRAGMA journal_mode = TRUNCATE") != "truncate") return false;
  setup.select = PrepareOrDie(setup.raw, kSelect);
  setup.upsert = PrepareOrDie(setup.raw, kUpsert);
  RawUpsert("key", kValue);
  return true;
}

void GetValue() {
  const char* value = nullptr;
  if (PCDCacheStoreGetValue(TheSetup().store, "bench", "key", &value) != 0) std::abort();
  benchmark::DoNotOptimize(value);
}

void RawSelect() {
  Setup& setup = TheSetup();
  sqlite3_bind_int(setup.select, 1, 0);
  sqlite3_bind_text(setup.select, 2, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(setup.select, 3, "key", -1, SQLITE_STATIC);
  if (sqlite3_step(setup.select) != SQLITE_ROW) Die(setup.raw);
  benchmark::DoNotOptimize(sqlite3_column_text(setup.select, 0));
  benchmark::DoNotOptimize(sqlite3_column_bytes(setup.select, 0));
  // Reset at once, as the store does: a statement left on its row would hold
  // the file's SHARED lock.
  sqlite3_reset(setup.select);
  sqlite3_clear_bindings(setup.select);
}

void SetValue() {
  Setup& setup = TheSetup();
  const std::string value = std::to_string(++setup.counter);
  if (PCDCacheStoreSetValue(setup.store, "bench", "written", value.c_str()) != 0) std::abort();
}

void RawSetValue() {
  Setup& setup = TheSetup();
  const std::string value = std::to_string(++setup.counter);
  RawUpsert("written", value.c_str());
}

template <void (*Operation)()>
void Run(benchmark::State& state) {
  for (auto _ : state) Operation();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Run<GetValue>)->Name("PCDCacheStoreGetValue");
BENCHMARK(Run<RawSelect>)->Name("RawPreparedSelect");
BENCHMARK(Run<SetValue>)->Name("PCDCacheStoreSetValue");
BENCHMARK(Run<RawSetValue>)->Name("RawPreparedUpsert");

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "pcd_database_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // An argument that Google Benchmark left (one it did not take) or a
  // count below 1 gives the default.
  const auto count = [&](int index, int fallback) {
    const int value = argc > index ? std::atoi(argv[index]) : 0;
    return value > 0 ? value : fallback;
  };
  const int rounds = count(1, 21);
  const int getCalls = count(2, 2000);
  const int setCalls = count(3, 20);
  const auto get = tavi_bench::RunPairedRounds(GetValue, RawSelect, rounds, getCalls);
  const auto set = tavi_bench::RunPairedRounds(SetValue, RawSetValue, rounds, setCalls);
  std::printf("\n%d rounds, subject and floor alternately\n", rounds);
  tavi_bench::PrintPairedRatio("cache read / prepared select", get);
  tavi_bench::PrintPairedRatio("cache write / prepared upsert", set);

  Setup& setup = TheSetup();
  sqlite3_finalize(setup.select);
  sqlite3_finalize(setup.upsert);
  sqlite3_close(setup.raw);
  (void)PCDCacheStoreClose(setup.store, 1);
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
