// The PCD database layer beside raw SQLite doing the same work:
// - PCDDatabaseGetValue beside prepare/step/finalize of the same SELECT;
// - PCDDatabaseSetValue plus PCDDatabaseCommit beside a raw BEGIN,
//   INSERT OR REPLACE and COMMIT.
// Subject and floor each have a cache database of their own under a private
// root, run alternately round by round; the program prints the median ratio
// with the smallest and largest. Arguments: [rounds] [get calls per round]
// [set calls per round].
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
#include "paired_rounds.h"

namespace {

const char kSelect[] =
    "SELECT value FROM domain_data WHERE domain = 1 AND subdomain = 'bench' AND key = 'key'";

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const int getCalls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int setCalls = argc > 3 ? std::atoi(argv[3]) : 20;

  const char* tmp = std::getenv("TMPDIR");
  std::string root =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavi-pcd-bench-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) return 1;
  ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/Library/Application Support");

  PCDDatabaseHandle* handle = nullptr;
  if (PCDDatabaseOpenCache(&handle, false) != 0) {
    std::fprintf(stderr, "pcd_database_bench: cannot open the cache\n");
    return 1;
  }
  (void)PCDDatabaseSetValue(handle, 1, "bench", "key", "a value of moderate length");
  (void)PCDDatabaseCommit(handle);

  // The floor's file: the same schema, made by the layer, then used raw.
  const std::string floorFolder = root + "/floor";
  { PCDDatabase made(floorFolder, "cache.db", &kPCDCacheSchema, true, true, 0, true, 6); }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((floorFolder + "/cache.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    return 1;
  }
  sqlite3_busy_timeout(raw, 2000);
  RawExec(raw,
          "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
          "VALUES (1, 'bench', 'key', 'a value of moderate length')");

  volatile std::size_t sink = 0;
  const auto get = tavi_bench::RunPairedRounds(
      [&] {
        const char* value = nullptr;
        (void)PCDDatabaseGetValue(handle, 1, "bench", "key", &value);
        sink = sink + (value != nullptr ? value[0] : 0);
      },
      [&] {
        sqlite3_stmt* statement = PrepareOrDie(raw, kSelect);
        if (sqlite3_step(statement) == SQLITE_ROW) {
          sink = sink + sqlite3_column_bytes(statement, 0);
        }
        sqlite3_finalize(statement);
      },
      rounds, getCalls);

  int counter = 0;
  const auto set = tavi_bench::RunPairedRounds(
      [&] {
        const std::string value = std::to_string(++counter);
        (void)PCDDatabaseSetValue(handle, 1, "bench", "written", value.c_str());
        (void)PCDDatabaseCommit(handle);
      },
      [&] {
        const std::string value = std::to_string(++counter);
        char* sql = sqlite3_mprintf(
            "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
            "VALUES (%d, '%q', '%q', '%q')",
            1, "bench", "written", value.c_str());
        RawExec(raw, "BEGIN");
        RawExec(raw, sql);
        RawExec(raw, "COMMIT");
        sqlite3_free(sql);
      },
      rounds, setCalls);

  std::printf("%d rounds\n", rounds);
  tavi_bench::PrintPairedRatio("get value / raw select", get);
  tavi_bench::PrintPairedRatio("set + commit / raw insert", set);

  sqlite3_close(raw);
  (void)PCDDatabaseClose(handle);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
