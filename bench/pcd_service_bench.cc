// The PCD service beside the layers it stands on, in one process:
// - a cache-store read through the service (ValueForKeyInSubDomain, store 1)
//   beside PCDDatabaseGetValue of the same row on a handle of its own;
// - a master read of a hive already loaded into the master session beside
//   PCFClientGetValueForKeyInSubDomain on the same session.
// Subject and floor run alternately round by round; the program prints the
// median ratio with the smallest and largest. Arguments: [rounds] [calls].
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/pcd_database_functions.h"
#include "config/pcd_service_testing.h"
#include "bench_root.h"
#include "paired_rounds.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace {

const char kGuid[] = "{AAAAAAAA-1111-2222-3333-444444444444}";

struct Setup {
  std::string root;
  _KVXPCDService* service = nullptr;
  PCDDatabaseHandle* cache = nullptr;  // the floor's handle on the same file
  PCFClientSession* master = nullptr;  // the service's master session
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kNone, "tavi-pcd-service")) {
    return false;
  }
  const std::string pcf = setup.root + "/Library/Application Support/Velmo/PCF";
  std::filesystem::create_directories(pcf);
  const std::string config = pcf + "/" + kGuid + ".LC1.xml";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
                        << "\t<Payload velmoCode=\"" << kGuid << "\">\n"
                        << "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
                        << "\t\t<Data key=\"key\">a value of moderate length</Data>\n"
                        << "\t</Payload>\n</Configuration>";
  setup.service = _KVXPCDService::GetInstance(config.c_str());
  if (setup.service->SetValueForKeyInSubDomain("a value of moderate length", "key", "bench", 1) != 0) {
    return false;
  }
  setup.master = tavi_test::PCDServiceAccess::OpenMasterPCD(*setup.service);
  return setup.master != nullptr && PCDDatabaseOpenCache(&setup.cache, false) == 0;
}

void ServiceCacheGet() {
  std::string out;
  (void)TheSetup().service->ValueForKeyInSubDomain(out, "key", "bench", 128, 1, false);
  benchmark::DoNotOptimize(out);
}

void LayerGet() {
  const char* value = nullptr;
  (void)PCDDatabaseGetValue(TheSetup().cache, 0, "bench", "key", &value);
  benchmark::DoNotOptimize(value);
}

void ServiceMasterGet() {
  std::string out;
  (void)TheSetup().service->ValueForKeyInSubDomain(out, "key", kGuid, 128, 0, false);
  benchmark::DoNotOptimize(out);
}

void ClientMasterGet() {
  char buffer[129] = {};
  (void)PCFClientGetValueForKeyInSubDomain(TheSetup().master, buffer, 128, "key", kGuid);
  benchmark::DoNotOptimize(buffer);
}

template <void (*Operation)()>
void Run(benchmark::State& state) {
  for (auto _ : state) Operation();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Run<ServiceCacheGet>)->Name("PCDService cache get");
BENCHMARK(Run<LayerGet>)->Name("PCDDatabaseGetValue");
BENCHMARK(Run<ServiceMasterGet>)->Name("PCDService master get");
BENCHMARK(Run<ClientMasterGet>)->Name("PCFClientGetValueForKeyInSubDomain");

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "pcd_service_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const auto cache = tavi_bench::RunPairedRounds(ServiceCacheGet, LayerGet, rounds, calls);
  const auto master = tavi_bench::RunPairedRounds(ServiceMasterGet, ClientMasterGet, rounds, calls);
  std::printf("\n%d rounds, subject and floor alternately\n", rounds);
  tavi_bench::PrintPairedRatio("service cache get / layer", cache);
  tavi_bench::PrintPairedRatio("service master get / client", master);

  Setup& setup = TheSetup();
  (void)PCDDatabaseClose(setup.cache);
  KVXServiceRelease(setup.service);
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
