// Runs a subject and its floor alternately, round by round, in one process,
// and reports the ratio of their times per round: the median, the smallest
// and the largest. Alternating (and swapping which goes first) spreads drift
// of the machine over both sides alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavi_bench {

struct PairedRatio {
  double median = 0;
  double min = 0;
  double max = 0;
  double subjectNanoseconds = 0;  // median time of one subject call
  double floorNanoseconds = 0;    // median time of one floor call
};

inline double TimeCalls(const std::function<void()>& call, int iterations) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) call();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The rounds themselves: each side is a call that runs its share of one
// round and answers how long that took per step, in nanoseconds (so that a
// side may leave its own set-up out of the time).
inline PairedRatio RunPairedTimedRounds(const std::function<double()>& subject,
                                        const std::function<double()>& floor, int rounds) {
  subject();  // warm both up once
  floor();
  std::vector<double> ratios;
  std::vector<double> subjectTimes;
  std::vector<double> floorTimes;
  for (int round = 0; round < rounds; ++round) {
    double subjectTime = 0;
    double floorTime = 0;
    if (round % 2 == 0) {
      subjectTime = subject();
      floorTime = floor();
    } else {
      floorTime = floor();
      subjectTime = subject();
    }
    subjectTimes.push_back(subjectTime);
    floorTimes.push_back(floorTime);
    ratios.push_back(subjectTime / floorTime);
  }
  PairedRatio result;
  result.median = Median(ratios);
  result.min = *std::min_element(ratios.begin(), ratios.end());
  result.max = *std::max_element(ratios.begin(), ratios.end());
  result.subjectNanoseconds = Median(subjectTimes);
  result.floorNanoseconds = Median(floorTimes);
  return result;
}

// Each round calls the subject and the floor `iterations` times each.
inline PairedRatio RunPairedRounds(const std::function<void()>& subject,
                                   const std::function<void()>& floor, int rounds, int iterations) {
  return RunPairedTimedRounds([&] { return TimeCalls(subject, iterations); },
                              [&] { return TimeCalls(floor, iterations); }, rounds);
}

// One line per pair; scripts/bench.sh gathers these lines of every program
// into one table (it reads the name up to " subject " and the numbers).
inline void PrintPairedRatio(const char* name, const PairedRatio& ratio) {
  std::printf("%-28s subject %9.0f ns  floor %9.0f ns  ratio median %.2fx (min %.2fx, max %.2fx)\n",
              name, ratio.subjectNanoseconds, ratio.floorNanoseconds, ratio.median, ratio.min,
              ratio.max);
}

// The same line for a pair named "<subject> / <floor>": scripts/bench.sh
// shows the floor's name in a column of its own.
inline void PrintPairedRatio(const std::string& subject, const std::string& floor,
                             const PairedRatio& ratio) {
  PrintPairedRatio((subject + " / " + floor).c_str(), ratio);
}

}  // namespace tavi_bench
