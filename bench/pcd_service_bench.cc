// The PCD service beside raw floors of what each of its operations must do
// in any case, in one process:
// - a cache-store read (ValueForKeyInSubDomain, store 1) beside a prepared
//   SELECT of the same row with bound parameters;
// - a cache-store write (SetValueForKeyInSubDomain, store 1, which commits)
//   beside a prepared INSERT OR REPLACE of the same row, durable on its own;
// - a master read in a fresh session (store 0) beside a listing of the PCF
//   folder, a read of the payload's file and its TinyXML parse;
// - a master write (store 0, which commits the payload's file) beside
//   writing the same number of bytes to a temporary file, fsync, rename over
//   a file and fsync of the folder.
// The SQL floors run on their own file beside "cache.db", with the cache's
// schema as it stands in that file and SQLite's default settings, as the
// cache store opens its file. Subject and floor run alternately round by
// round; the program prints the median ratio with the smallest and largest.
// Arguments: [rounds] [calls] (the writes make one call in 200, at least 5).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_root.h"
#include "foundation/xml_lookup.h"
#include "paired_rounds.h"
#include "tavi/pcd_service.h"
#include "tavi/services.h"

namespace {

const char kGuid[] = "{AAAAAAAA-1111-2222-3333-444444444444}";
// Two values of one length, so that every write changes the row or the file
// and the sizes stay the same.
const char* const kValues[] = {"a value of moderate length", "a value of moderate lengtH"};

struct Setup {
  std::string root;
  std::string pcfFolder;
  std::string configPath;
  std::size_t configSize = 0;  // the payload file's size, for the write floor
  _KVXPCDService* service = nullptr;
  sqlite3* floorDb = nullptr;
  sqlite3_stmt* floorSelect = nullptr;
  sqlite3_stmt* floorUpsert = nullptr;
  int flip = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The floor's database: every schema object of "cache.db", made again in a
// file of its own in the same folder.
bool MakeFloorDatabase(Setup& setup) {
  const std::string folder = setup.root + "/Library/Application Support/Velmo/Velmo PCD/cache";
  sqlite3* cache = nullptr;
  if (sqlite3_open_v2((folder + "/cache.db").c_str(), &cache, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(cache);
    return false;
  }
  std::string schema;
  sqlite3_stmt* objects = nullptr;
  if (sqlite3_prepare_v2(cache,
                         "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1,
                         &objects, nullptr) == SQLITE_OK) {
    while (sqlite3_step(objects) == SQLITE_ROW) {
      schema += reinterpret_cast<const char*>(sqlite3_column_text(objects, 0));
      schema += ";\n";
    }
  }
  sqlite3_finalize(objects);
  sqlite3_close(cache);
  if (schema.find("domain_data") == std::string::npos) return false;

  if (sqlite3_open_v2((folder + "/floor.db").c_str(), &setup.floorDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_busy_timeout(setup.floorDb, 2000);
  return sqlite3_exec(setup.floorDb, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(setup.floorDb,
                            "SELECT value FROM domain_data WHERE domain = ? AND subdomain = ? "
                            "AND key = ?",
                            -1, &setup.floorSelect, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(setup.floorDb,
                            "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
                            "VALUES (?, ?, ?, ?)",
                            -1, &setup.floorUpsert, nullptr) == SQLITE_OK;
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kNone, "tavi-pcd-service")) {
    return false;
  }
  setup.pcfFolder = setup.root + "/Library/Application Support/Velmo/PCF";
  std::filesystem::create_directories(setup.pcfFolder);
  setup.configPath = setup.pcfFolder + "/" + kGuid + ".LC1.xml";
  std::ofstream(setup.configPath)
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
      << "\t<Payload velmoCode=\"" << kGuid << "\">\n"
      << "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
      << "\t\t<Data key=\"key\">" << kValues[0] << "</Data>\n"
      << "\t</Payload>\n</Configuration>";
  setup.service = _KVXPCDService::GetInstance(setup.configPath.c_str());
  if (setup.service == nullptr ||
      setup.service->SetValueForKeyInSubDomain(kValues[0], "key", "bench", 1) != 0 ||
      setup.service->SetValueForKeyInSubDomain(kValues[0], "key", kGuid, 0) != 0) {
    return false;
  }
  setup.configSize = std::filesystem::file_size(setup.configPath);
  if (!MakeFloorDatabase(setup)) return false;
  sqlite3_stmt* upsert = setup.floorUpsert;
  sqlite3_bind_int(upsert, 1, 0);
  sqlite3_bind_text(upsert, 2, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(upsert, 3, "key", -1, SQLITE_STATIC);
  sqlite3_bind_text(upsert, 4, kValues[0], -1, SQLITE_STATIC);
  const bool stored = sqlite3_step(upsert) == SQLITE_DONE;
  sqlite3_reset(upsert);
  return stored;
}

void ServiceCacheGet() {
  std::string out;
  if (TheSetup().service->ValueForKeyInSubDomain(out, "key", "bench", 128, 1, false) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(out);
}

void PreparedSelect() {
  sqlite3_stmt* select = TheSetup().floorSelect;
  sqlite3_bind_int(select, 1, 0);
  sqlite3_bind_text(select, 2, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(select, 3, "key", -1, SQLITE_STATIC);
  if (sqlite3_step(select) != SQLITE_ROW) std::abort();
  std::string out(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
  sqlite3_reset(select);
  benchmark::DoNotOptimize(out);
}

void ServiceCacheSet() {
  Setup& setup = TheSetup();
  if (setup.service->SetValueForKeyInSubDomain(kValues[setup.flip ^= 1], "key", "bench", 1) != 0) {
    std::abort();
  }
}

void PreparedUpsert() {
  Setup& setup = TheSetup();
  sqlite3_stmt* upsert = setup.floorUpsert;
  sqlite3_bind_int(upsert, 1, 0);
  sqlite3_bind_text(upsert, 2, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(upsert, 3, "key", -1, SQLITE_STATIC);
  sqlite3_bind_text(upsert, 4, kValues[setup.flip ^= 1], -1, SQLITE_STATIC);
  if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
  sqlite3_reset(upsert);
}

void ServiceFreshMasterGet() {
  std::string out;
  if (TheSetup().service->ValueForKeyInSubDomain(out, "key", kGuid, 128, 0, true) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(out);
}

void ListReadParse() {
  const Setup& setup = TheSetup();
  DIR* directory = ::opendir(setup.pcfFolder.c_str());
  std::size_t found = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strstr(entry->d_name, kGuid) != nullptr) ++found;
  }
  ::closedir(directory);
  std::ifstream in(setup.configPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  TiXmlDocument document;
  document.SetTabSize(0);
  document.Parse(text.str().c_str());
  const TiXmlElement* root = document.RootElement();
  if (found == 0 || root == nullptr) std::abort();
  benchmark::DoNotOptimize(root->FirstChildElement("Payload"));
}

void ServiceMasterSet() {
  Setup& setup = TheSetup();
  if (setup.service->SetValueForKeyInSubDomain(kValues[setup.flip ^= 1], "key", kGuid, 0) != 0) {
    std::abort();
  }
}

void AtomicWrite() {
  const Setup& setup = TheSetup();
  static const std::string text(setup.configSize, 'x');
  const std::string temporary = setup.pcfFolder + "/.floor.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
  if (::rename(temporary.c_str(), (setup.pcfFolder + "/.floor.xml").c_str()) != 0) std::abort();
  const int folder = ::open(setup.pcfFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(folder);
  ::close(folder);
}

template <void (*Operation)()>
void Run(benchmark::State& state) {
  for (auto _ : state) Operation();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Run<ServiceCacheGet>)->Name("PCDService cache get");
BENCHMARK(Run<PreparedSelect>)->Name("prepared SELECT");
BENCHMARK(Run<ServiceFreshMasterGet>)->Name("PCDService fresh master get");
BENCHMARK(Run<ListReadParse>)->Name("listing + read + parse");

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "pcd_service_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ConfigureXmlParsing();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int writes = std::max(5, calls / 200);
  const auto cacheGet = tavi_bench::RunPairedRounds(ServiceCacheGet, PreparedSelect, rounds, calls);
  const auto cacheSet =
      tavi_bench::RunPairedRounds(ServiceCacheSet, PreparedUpsert, rounds, writes);
  const auto masterGet =
      tavi_bench::RunPairedRounds(ServiceFreshMasterGet, ListReadParse, rounds, calls / 10);
  const auto masterSet = tavi_bench::RunPairedRounds(ServiceMasterSet, AtomicWrite, rounds, writes);
  std::printf("\n%d rounds, subject and floor alternately\n", rounds);
  tavi_bench::PrintPairedRatio("PCD service cache get", "prepared SELECT", cacheGet);
  tavi_bench::PrintPairedRatio("PCD service cache set", "prepared durable upsert", cacheSet);
  tavi_bench::PrintPairedRatio("PCD service fresh master get", "listing + read + parse", masterGet);
  tavi_bench::PrintPairedRatio("PCD service master set",
                               "temp + write + fsync + rename + folder fsync", masterSet);

  Setup& setup = TheSetup();
  sqlite3_finalize(setup.floorSelect);
  sqlite3_finalize(setup.floorUpsert);
  sqlite3_close(setup.floorDb);
  KVXServiceRelease(setup.service);
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
