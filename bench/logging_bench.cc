// The logging paths paired round by round with their floors
// (bench/paired_rounds.h):
//   - one logger line to a file target (level test, registry, file lock,
//     formatting, one write) / a bare locked write of an equal line;
//   - the same from 4 and 8 threads / spdlog's file sink flushed after every
//     line from as many threads (when spdlog is there);
//   - KVXLoggingServiceLog with no service held / a bare locked write;
//   - one rotation of a 10 MiB log under the file's lock / a plain copy of
//     the file in 1 MiB chunks and its emptying;
//   - a line below the level through the logger / the target's own test.
//
// Everything is written under a temporary root that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_line.h"
#include "bench_root.h"
#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "paired_rounds.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/users.h"
#include "tavi/services.h"

#if TAVI_BENCH_WITH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr char kChannel[] = "BENCH_CHANNEL";
const char* const kMessage = "delivered batch of queued events to the ingest endpoint";
constexpr int kRounds = 41;

// The sandbox root and a file target on it, for the whole run.
struct Fixture {
  std::string root;
  std::string folder;
  std::unique_ptr<tavi::LogTargetDefault> target;
  std::unique_ptr<tavi::Logger> logger;
  std::string sampleLine;  // a line as the target writes it, for the floors
  std::unique_ptr<tavi_bench::BareLockedWriter> bare;

  Fixture() {
    if (!tavi_bench::MakeBenchRoot(root)) std::abort();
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
    bare = std::make_unique<tavi_bench::BareLockedWriter>(folder + "/bare.log");
  }
  ~Fixture() {
    bare.reset();
    tavi::LogTargetRegistry::getInstance()->removeTarget(target.get());
    target.reset();
    tavi_bench::RemoveBenchRoot(root);
  }
  // Keeps the logs small between rounds.
  void emptyLogs() const {
    ::truncate((folder + "/bench.log").c_str(), 0);
    bare->empty();
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void LoggerLine() { TheFixture().logger->info("%s", kMessage); }
void BareLine() { TheFixture().bare->line(TheFixture().sampleLine); }

// Each path alone, as Google Benchmark cases.
void BM_LoggerLineToFile(benchmark::State& state) {
  for (auto _ : state) LoggerLine();
  state.SetItemsProcessed(state.iterations());
  TheFixture().emptyLogs();
}
BENCHMARK(BM_LoggerLineToFile);

void BM_BareLockedWrite(benchmark::State& state) {
  for (auto _ : state) BareLine();
  state.SetItemsProcessed(state.iterations());
  TheFixture().emptyLogs();
}
BENCHMARK(BM_BareLockedWrite);

double Nanoseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::nano>(elapsed).count();
}

// `threads` threads running `body` at once; nanoseconds per line of the
// whole, from the start of the first to the end of the last.
template <typename Body>
double InThreads(int threads, int linesPerThread, Body body) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = 0; i < linesPerThread; ++i) body();
    });
  }
  for (std::thread& thread : running) thread.join();
  return Nanoseconds(std::chrono::steady_clock::now() - start) / (threads * linesPerThread);
}

void PairLoggerWithBare() {
  tavi_bench::PrintPairedRatio("logger line / bare locked write",
                               tavi_bench::RunPairedTimedRounds(
                                   [] {
                                     const double time = tavi_bench::TimeCalls(LoggerLine, 2000);
                                     TheFixture().emptyLogs();
                                     return time;
                                   },
                                   [] {
                                     const double time = tavi_bench::TimeCalls(BareLine, 2000);
                                     TheFixture().emptyLogs();
                                     return time;
                                   },
                                   kRounds));
}

#if TAVI_BENCH_WITH_SPDLOG
void PairThreadsWithSpdlog(int threads) {
  constexpr int kLinesPerThread = 1000;
  Fixture& fixture = TheFixture();
  const std::string path = fixture.folder + "/spdlog.log";
  auto sink = spdlog::basic_logger_mt("bench_spdlog_" + std::to_string(threads), path, true);
  sink->set_pattern("%D %T:%e | [%l] |  |  |  | AnalyticsClientLib |  |  | %t | %v");
  sink->flush_on(spdlog::level::trace);
  const std::string name =
      "logger line, " + std::to_string(threads) + " threads / spdlog flush-per-line sink";
  tavi_bench::PrintPairedRatio(
      name.c_str(), tavi_bench::RunPairedTimedRounds(
                        [&] {
                          const double time = InThreads(threads, kLinesPerThread, LoggerLine);
                          fixture.emptyLogs();
                          return time;
                        },
                        [&] {
                          const double time = InThreads(threads, kLinesPerThread,
                                                        [&] { sink->info("{}", kMessage); });
                          ::truncate(path.c_str(), 0);
                          return time;
                        },
                        kRounds));
  spdlog::drop(sink->name());
}
#endif

// A host that logs through the default service without holding it: each
// call gets, uses and releases the service.
void ServiceLineWithoutHolder() {
  KVXLoggingServiceLog(nullptr, "Bench", KVX_LOG_LEVEL_ERROR, nullptr, "%s", kMessage);
}

void PairServiceLogWithBare() {
  tavi_bench::PrintPairedRatio("KVXLoggingServiceLog, no service held / bare locked write",
                               tavi_bench::RunPairedTimedRounds(
                                   [] {
                                     const double time =
                                         tavi_bench::TimeCalls(ServiceLineWithoutHolder, 500);
                                     TheFixture().emptyLogs();
                                     return time;
                                   },
                                   [] {
                                     const double time = tavi_bench::TimeCalls(BareLine, 500);
                                     TheFixture().emptyLogs();
                                     return time;
                                   },
                                   kRounds));
}

// Fills `path` with `size` bytes of whole lines.
void Fill(const std::string& path, std::size_t size) {
  static const std::string block = [] {
    std::string text;
    while (text.size() < (1 << 20)) text += TheFixture().sampleLine;
    text.resize(1 << 20);
    return text;
  }();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (std::size_t done = 0; done < size; done += block.size()) {
    if (::write(fd, block.data(), block.size()) < 0) std::abort();
  }
  ::close(fd);
}

// Removes every rotated copy (every file but the two logs) of the folder.
void RemoveCopies() {
  nftw(
      TheFixture().folder.c_str(),
      [](const char* path, const struct stat*, int, struct FTW* level) {
        const std::string name = path + level->base;
        if (level->level == 1 && name != "bench.log" && name != "bare.log") ::remove(path);
        return 0;
      },
      4, FTW_PHYS);
}

// One rotation of a 10 MiB log under the file's lock, beside the plain copy
// any rotation makes (read and write in 1 MiB chunks, then empty the file).
void PairRotationWithPlainCopy() {
  constexpr std::size_t kSize = 10 << 20;
  Fixture& fixture = TheFixture();
  const std::string log = fixture.folder + "/bench.log";
  const std::string plain = fixture.folder + "/plain.log";
  tavi_bench::PrintPairedRatio(
      "rotation of a 10 MiB log, locked / plain 1 MiB-chunk copy",
      tavi_bench::RunPairedTimedRounds(
          [&] {
            Fill(log, kSize);
            const auto start = std::chrono::steady_clock::now();
            {
              tavi::ProcessLockGuard hold(fixture.target->getProcessLock());
              if (!hold.locked() || !fixture.target->rotateIfNeeded()) std::abort();
            }
            const double time = Nanoseconds(std::chrono::steady_clock::now() - start);
            RemoveCopies();
            return time;
          },
          [&] {
            Fill(plain, kSize);
            const auto start = std::chrono::steady_clock::now();
            const int in = ::open(plain.c_str(), O_RDWR | O_CLOEXEC);
            const int out =
                ::open((plain + ".copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            std::vector<char> buffer(1 << 20);
            ssize_t count;
            while ((count = ::read(in, buffer.data(), buffer.size())) > 0) {
              if (::write(out, buffer.data(), static_cast<std::size_t>(count)) != count) {
                std::abort();
              }
            }
            if (::close(out) != 0 || ::ftruncate(in, 0) != 0) std::abort();
            ::close(in);
            const double time = Nanoseconds(std::chrono::steady_clock::now() - start);
            ::unlink((plain + ".copy").c_str());
            return time;
          },
          15));
  ::unlink(plain.c_str());
  fixture.emptyLogs();
}

[[gnu::format(printf, 2, 3)]] void WriteDirect(tavi::LogTargetDefault* target, const char* format,
                                               ...) {
  va_list arguments;
  va_start(arguments, format);
  target->write(tavi::DEBUG, "", "", "", "", "", "", format, arguments, 0);
  va_end(arguments);
}

// Below the level: the whole logger path (registry look-up included) over
// the target's own level test, which is all a filtered line costs it.
void PairBelowLevel() {
  tavi_bench::PrintPairedRatio(
      "line below the level: logger / target's own test",
      tavi_bench::RunPairedRounds([] { TheFixture().logger->debug("%s %d", kMessage, 42); },
                                  [] { WriteDirect(TheFixture().target.get(), "%s %d", kMessage, 42); },
                                  kRounds, 100000));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheFixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%d rounds, subject and floor alternately\n", kRounds);
  PairLoggerWithBare();
#if TAVI_BENCH_WITH_SPDLOG
  PairThreadsWithSpdlog(4);
  PairThreadsWithSpdlog(8);
#endif
  PairServiceLogWithBare();
  PairRotationWithPlainCopy();
  PairBelowLevel();
  delete &TheFixture();
  return 0;
}
