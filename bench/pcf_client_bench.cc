// The PCF client beside the floors of what it must do in any case:
// - a commit of a payload of 10, 1,000 and 10,000 entries
//   (PCFClientCommitSession after a change of one value) beside writing the
//   same bytes to a temporary file, fsync, rename over the file and fsync of
//   the folder. The commit reads the file afresh first; when no other process
//   wrote it since, the bytes are those the session last wrote and are not
//   parsed again. A second set of pairs has the file rewritten by "another
//   writer" before every commit (outside the timing), so that each commit
//   also parses it and merges its change onto it;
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_root.h"
#include "config/pcf_writer.h"
#include "foundation/xml_lookup.h"
#include "paired_rounds.h"
#include "platform/named_semaphore.h"
#include "tavi/pcf_client.h"

using tavi::config::BuildConfigXML;
using tavi::config::PcfEntries;
using tavi::config::PcfSubDomainSet;

namespace {

const std::string kGetGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

// One payload's file and a long-lived session that loaded it.
struct Payload {
  std::string code;
  std::string path;
  std::string text;       // the file's text as first written
  std::string otherText;  // the same file with one other value changed
  PCFClientSession* session = nullptr;
  int flip = 0;
  int otherFlip = 0;
};

struct Setup {
  std::string root;
  std::string folder;
  std::string getPath;            // the fresh-session get's file, about 10 KiB
  std::vector<Payload> payloads;  // 10, 1,000 and 10,000 entries
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

PcfSubDomainSet Entries(const std::string& code, std::size_t count, const char* firstValue) {
  PcfSubDomainSet set;
  PcfEntries& entries = set[code];
  entries["LicensingCode"] = "LC1";
  entries["key0"] = "1";
  entries["key1"] = firstValue;
  for (int i = 2; entries.size() < count; ++i) {
    entries["key" + std::to_string(i)] = "value of entry " + std::to_string(i) + " & more text";
  }
  return set;
}

bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root)) return false;
  setup.folder = setup.root + "/Library/Application Support/Velmo/PCF";
  std::filesystem::create_directories(setup.folder);
  // Twenty other payloads' files beside them, as an installed machine has.
  for (int i = 0; i < 20; ++i) {
    std::ofstream(setup.folder + "/{" + std::to_string(10000000 + i) +
                  "-0000-0000-0000-000000000000}.LC1.xml")
        << "<Configuration><Payload velmoCode=\"x\"/></Configuration>";
  }
  setup.getPath = setup.folder + "/" + kGetGuid + ".LC1.xml";
  std::ofstream(setup.getPath, std::ios::binary)
      << BuildConfigXML(Entries(kGetGuid, 160, "a"), kGetGuid);

  const std::size_t sizes[] = {10, 1000, 10000};
  for (std::size_t i = 0; i < 3; ++i) {
    Payload payload;
    payload.code = "{CCCCCCCC-1111-2222-3333-00000000000" + std::to_string(i) + "}";
    payload.text = BuildConfigXML(Entries(payload.code, sizes[i], "a"), payload.code);
    payload.otherText = BuildConfigXML(Entries(payload.code, sizes[i], "b"), payload.code);
    payload.path = setup.folder + "/" + payload.code + ".LC1.xml";
    std::ofstream(payload.path, std::ios::binary) << payload.text;
    if (PCFClientOpenSession(&payload.session) != 0) return false;
    char value[8];
    if (PCFClientGetValueForKeyInSubDomain(payload.session, value, sizeof value, "LicensingCode",
                                           payload.code.c_str()) != 0) {
      return false;
    }
    setup.payloads.push_back(std::move(payload));
  }
  return true;
}

void CommitOnce(Payload& payload) {
  // A change of one value, so that the payload is written.
  PCFClientSetValueForKeyInSubDomain(payload.session, (payload.flip ^= 1) ? "2" : "1", "key0",
                                     payload.code.c_str());
  if (PCFClientCommitSession(payload.session) != 0) std::abort();
}

// temp + write + fsync + rename + folder fsync of `text`.
void AtomicWrite(const std::string& text, const std::string& target) {
  const Setup& setup = TheSetup();
  const std::string temporary = setup.folder + "/.floor.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::abort();
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), target.c_str());
  const int directory = ::open(setup.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(directory);
  ::close(directory);
}

void AtomicWriteFloor(const Payload& payload) {
  AtomicWrite(payload.text, TheSetup().folder + "/floor.xml");
}

// Another writer's change of "key1" (the session's own key is "key0"), made
// as that writer would: a whole new file renamed into place. Not timed.
void ChangeByAnotherWriter(Payload& payload) {
  std::string text = (payload.otherFlip ^= 1) ? payload.otherText : payload.text;
  // Keep the session's own last value, as the other writer would have read it.
  const std::string own =
      payload.flip ? "<Data key=\"key0\">2</Data>" : "<Data key=\"key0\">1</Data>";
  const std::size_t at = text.find("<Data key=\"key0\">");
  text.replace(at, own.size(), own);
  AtomicWrite(text, payload.path);
}

double TimedCommitsAfterAnotherWriter(Payload& payload, int iterations) {
  std::chrono::steady_clock::duration spent{};
  for (int i = 0; i < iterations; ++i) {
    ChangeByAnotherWriter(payload);
    const auto start = std::chrono::steady_clock::now();
    CommitOnce(payload);
    spent += std::chrono::steady_clock::now() - start;
  }
  return std::chrono::duration<double, std::nano>(spent).count() / iterations;
}

void FreshGetOnce() {
  PCFClientSession* session = nullptr;
  PCFClientOpenSession(&session);
  char value[64];
  if (PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "key7", kGetGuid.c_str()) !=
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
    if (std::strstr(entry->d_name, kGetGuid.c_str()) != nullptr) ++found;
  }
  ::closedir(directory);
  ConfigureXmlParsing();
  TiXmlDocument document;
  if (found == 0 || !document.LoadFile(setup.getPath.c_str())) std::abort();
  benchmark::DoNotOptimize(document.RootElement());
}

void BM_Commit(benchmark::State& state) {
  Payload& payload = TheSetup().payloads[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) CommitOnce(payload);
}
void BM_CommitFloor(benchmark::State& state) {
  const Payload& payload = TheSetup().payloads[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) AtomicWriteFloor(payload);
}
void BM_FreshGet(benchmark::State& state) {
  for (auto _ : state) FreshGetOnce();
}
void BM_FreshGetFloor(benchmark::State& state) {
  for (auto _ : state) ListAndParseFloor();
}
// Arguments: 0, 1, 2 for the payloads of 10, 1,000 and 10,000 entries.
BENCHMARK(BM_Commit)->DenseRange(0, 2);
BENCHMARK(BM_CommitFloor)->DenseRange(0, 2);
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
  const char* names[] = {"commit 10 entries", "commit 1k entries", "commit 10k entries"};
  const char* changedNames[] = {"commit 10 after another", "commit 1k after another",
                                "commit 10k after another"};
  const int iterations[] = {20, 10, 4};
  Setup& setup = TheSetup();
  for (std::size_t i = 0; i < setup.payloads.size(); ++i) {
    Payload& payload = setup.payloads[i];
    tavi_bench::PrintPairedRatio(
        names[i],
        tavi_bench::RunPairedRounds([&] { CommitOnce(payload); },
                                    [&] { AtomicWriteFloor(payload); }, 21, iterations[i]));
  }
  for (std::size_t i = 0; i < setup.payloads.size(); ++i) {
    Payload& payload = setup.payloads[i];
    tavi_bench::PrintPairedRatio(
        changedNames[i], tavi_bench::RunPairedTimedRounds(
                             [&] { return TimedCommitsAfterAnotherWriter(payload, iterations[i]); },
                             [&] {
                               return tavi_bench::TimeCalls([&] { AtomicWriteFloor(payload); },
                                                            iterations[i]);
                             },
                             21));
  }
  tavi_bench::PrintPairedRatio("fresh-session get",
                               tavi_bench::RunPairedRounds(FreshGetOnce, ListAndParseFloor, 21, 200));
  for (Payload& payload : setup.payloads) PCFClientCloseSession(payload.session, 0);
  if (std::optional<std::string> name = platform::namedSemaphoreSystemName("/PcfClientSemaphore")) {
    ::sem_unlink(name->c_str());
  }
  tavi_bench::RemoveBenchRoot(setup.root);
  return 0;
}
