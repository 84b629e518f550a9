// One log line through the logger to a file target (level test, registry,
// file lock, formatting, one write), beside the floor any such line costs
// (a semop pair and a write(2) of an equal line) and beside spdlog's file
// sink flushed after every line; and a line below the target's level.
//
// Everything is written under a temporary root that is removed at the end.
// Counters: lines_per_s, and x_bare = time per line / time per bare line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/users.h"

#if TAVI_BENCH_WITH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr char kChannel[] = "BENCH_CHANNEL";
const char* const kMessage = "delivered batch of queued events to the ingest endpoint";

// The sandbox root and a file target on it, for the whole run.
struct Fixture {
  std::string root;
  std::string folder;
  std::unique_ptr<tavi::LogTargetDefault> target;
  std::unique_ptr<tavi::Logger> logger;
  std::string sampleLine;  // a line as the target writes it, for the bare loop

  Fixture() {
    char templ[] = "/tmp/tavi-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
    platform::createDirectoryWithIntermediates(
        platform::homeFolderOf(platform::effectiveUserId()).value_or(root + "/Users/bench"));
    folder = root + "/logs";
    platform::createDirectoryWithIntermediates(folder);
    target = std::make_unique<tavi::LogTargetDefault>(kChannel);
    if (!target->configure("bench.log", folder.c_str())) std::abort();
    target->setLevel(tavi::INFO);
    if (!tavi::LogTargetRegistry::getInstance()->addTarget(target.get())) std::abort();
    logger = std::make_unique<tavi::Logger>(kChannel);
    logger->setComponent("AnalyticsClientLib");
    target->formatLogLine(0, tavi::INFO, "", "", "", "AnalyticsClientLib", "", "", kMessage,
                          sampleLine);
    sampleLine += '\n';
  }
  ~Fixture() {
    tavi::LogTargetRegistry::getInstance()->removeTarget(target.get());
    target.reset();
    nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    unsetenv("KVX_PLATFORM_ROOT");
  }
  // Keeps the log small between benchmarks.
  void emptyLog() const { ::truncate((folder + "/bench.log").c_str(), 0); }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// The floor: one semop down, one write(2) of an equal line, one semop up.
struct BareLoop {
  int semaphore = -1;
  int fd = -1;
  BareLoop() {
    semaphore = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    union {
      int val;
    } one{1};
    semctl(semaphore, 1, SETVAL, one);
    fd = ::open((TheFixture().folder + "/bare.log").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  ~BareLoop() {
    ::close(fd);
    semctl(semaphore, 0, IPC_RMID);
  }
  void line(const std::string& text) const {
    struct sembuf down = {1, -1, SEM_UNDO};
    struct sembuf up = {1, 1, SEM_UNDO};
    semop(semaphore, &down, 1);
    if (::write(fd, text.data(), text.size()) < 0) std::abort();
    semop(semaphore, &up, 1);
  }
};

// Nanoseconds per bare line, measured once per run.
double BareNanosecondsPerLine() {
  static const double value = [] {
    BareLoop bare;
    const std::string& text = TheFixture().sampleLine;
    for (int i = 0; i < 2000; ++i) bare.line(text);
    constexpr int kLines = 100000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) bare.line(text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ::ftruncate(bare.fd, 0);
    return std::chrono::duration<double, std::nano>(elapsed).count() / kLines;
  }();
  return value;
}

template <typename Body>
void Measure(benchmark::State& state, Body body) {
  double bare = BareNanosecondsPerLine();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  double total =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_bare"] = total / static_cast<double>(state.iterations()) / bare;
}

void BM_BareSemopWrite(benchmark::State& state) {
  BareLoop bare;
  const std::string& text = TheFixture().sampleLine;
  Measure(state, [&] { bare.line(text); });
  ::ftruncate(bare.fd, 0);
}
BENCHMARK(BM_BareSemopWrite);

void BM_LoggerLineToFile(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  Measure(state, [&] { fixture.logger->info("%s", kMessage); });
  fixture.emptyLog();
}
BENCHMARK(BM_LoggerLineToFile);

#if TAVI_BENCH_WITH_SPDLOG
void BM_SpdlogFileSinkFlushEveryLine(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  std::string path = fixture.folder + "/spdlog.log";
  auto logger = spdlog::basic_logger_mt("bench_spdlog", path, true);
  logger->set_pattern("%D %T:%e | [%l] |  |  |  | AnalyticsClientLib |  |  | %t | %v");
  logger->flush_on(spdlog::level::trace);
  Measure(state, [&] { logger->info("{}", kMessage); });
  spdlog::drop("bench_spdlog");
  ::truncate(path.c_str(), 0);
}
BENCHMARK(BM_SpdlogFileSinkFlushEveryLine);
#endif

// Below the level: the whole logger path (registry look-up included) ...
void BM_LoggerLineBelowLevel(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  Measure(state, [&] { fixture.logger->debug("%s %d", kMessage, 42); });
}
BENCHMARK(BM_LoggerLineBelowLevel);

[[gnu::format(printf, 2, 3)]] void WriteDirect(tavi::LogTargetDefault* target, const char* format,
                                               ...) {
  va_list arguments;
  va_start(arguments, format);
  target->write(tavi::DEBUG, "", "", "", "", "", "", format, arguments, 0);
  va_end(arguments);
}

// ... and the target's own level test, which is all a filtered line costs it.
void BM_TargetWriteBelowLevel(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  Measure(state, [&] { WriteDirect(fixture.target.get(), "%s %d", kMessage, 42); });
}
BENCHMARK(BM_TargetWriteBelowLevel);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheFixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &TheFixture();
  return 0;
}
