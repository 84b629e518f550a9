// The PCF client beside the floors of what it must do in any case:
// - a commit of one 10 KiB payload (PCFClientCommitSession after a change)
//   beside writing the same bytes to a temporary file, fsync, rename over the
//   file and fsync of the folder;
// - an on-demand get in a fresh session (open, get, close) beside a readdir
//   of the PCF folder and a TinyXML parse of the file.
// Subject and floor run alternately, round by round, in one process; the
// program prints the median ratio of each pair with its minimum and maximum.
// Everything lives under a temporary root that is removed at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_root.h"
#include "paired_rounds.h"
#include "config/pcf_writer.h"
#include "foundation/xml_lookup.h"
#include "platform/named_semaphore.h"
#include "tavi/pcf_client.h"

namespace {

const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

struct Setup {
  std::string root;
  std::string folder;
  std::string path;
  std::string text;  // the file's text, about 10 KiB
  PCFClientSession* session = nullptr;
  int flip = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root)) return false;
  setup.folder = setup.root + "/Library/Application Support/Velmo/PCF";
  std::filesystem::create_directories(setup.folder);
  // Twenty other payloads' files beside it, as an installed machine has.
  for (int i = 0; i < 20; ++i) {
    std::ofstream(setup.folder + "/{" + std::to_string(10000000 + i) +
                  "-0000-0000-0000-000000000000}.LC1.xml")
        << "<Configuration><Payload velmoCode=\"x\"/></Configuration>";
  }
  PcfSubDomainSet set;
  PcfEntries& entries = set[kGuid];
  entries["LicensingCode"] = "LC1";
  for (int i = 0; entries.size() < 160; ++i) {
    entries["key" + std::to_string(i)] = "value of entry " + std::to_string(i) + " & more text";
  }
  setup.text = BuildConfigXML(set, kGuid);
  setup.path = setup.folder + "/" + kGuid + ".LC1.xml";
  std::ofstream(setup.path, std::ios::binary) << setup.text;
  if (PCFClientOpenSession(&setup.session) != 0) return false;
  char value[8];
  return PCFClientGetValueForKeyInSubDomain(setup.session, value, sizeof value, "LicensingCode",
                                            kGuid.c_str()) == 0;
}

void CommitOnce() {
  Setup& setup = TheSetup();
  // A change of one value, so that the payload is written.
  PCFClientSetValueForKeyInSubDomain(setup.session, (setup.flip ^= 1) ? "1" : "2", "key0",
                                     kGuid.c_str());
  if (PCFClientCommitSession(setup.session) != 0) std::abort();
}

void AtomicWriteFloor() {
  const Setup& setup = TheSetup();
  const std::string temporary = setup.folder + "/.floor.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, setup.text.data(), setup.text.size()) !=
                    static_cast<ssize_t>(setup.text.size())) {
    std::abort();
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), (setup.folder + "/floor.xml").c_str());
  const int directory = ::open(setup.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(directory);
  ::close(directory);
}

void FreshGetOnce() {
  PCFClientSession* session = nullptr;
  PCFClientOpenSession(&session);
  char value[64];
  if (PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "key7", kGuid.c_str()) !=
      0) {
    std::abort();
  }
  PCFClientCloseSession(session, 0);
}

void ListAndParseFloor() {
  const Setup& setup = TheSetup();
  DIR* directory = ::opendir(setup.folder.c_str());
  std::size_t found = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strstr(entry->d_name, kGuid.c_str()) != nullptr) ++found;
  }
  ::closedir(directory);
  ConfigureXmlParsing();
  TiXmlDocument document;
  if (found == 0 || !document.LoadFile(setup.path.c_str())) std::abort();
  benchmark::DoNotOptimize(document.RootElement());
}

void BM_Commit(benchmark::State& state) {
  for (auto _ : state) CommitOnce();
}
void BM_CommitFloor(benchmark::State& state) {
  for (auto _ : state) AtomicWriteFloor();
}
void BM_FreshGet(benchmark::State& state) {
  for (auto _ : state) FreshGetOnce();
}
void BM_FreshGetFloor(benchmark::State& state) {
  for (auto _ : state) ListAndParseFloor();
}
BENCHMARK(BM_Commit);
BENCHMARK(BM_CommitFloor);
BENCHMARK(BM_FreshGet);
BENCHMARK(BM_FreshGetFloor);

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::fprintf(stderr, "pcf_client_bench: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  tavi_bench::PrintPairedRatio("commit 10 KiB",
                               tavi_bench::RunPairedRounds(CommitOnce, AtomicWriteFloor, 21, 20));
  tavi_bench::PrintPairedRatio("fresh-session get",
                               tavi_bench::RunPairedRounds(FreshGetOnce, ListAndParseFloor, 21, 200));
  PCFClientCloseSession(TheSetup().session, 0);
  if (std::optional<std::string> name = platform::namedSemaphoreSystemName("/PcfClientSemaphore")) {
    ::sem_unlink(name->c_str());
  }
  tavi_bench::RemoveBenchRoot(TheSetup().root);
  return 0;
}
