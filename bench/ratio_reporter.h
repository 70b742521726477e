// The one way every benchmark here reports: Google Benchmark's console lines
// for the aggregates, then for each (ours, reference) pair the ratio of the
// reference's median CPU time to ours (above 1.0 means ours is faster) with
// its spread. Every benchmark is single-threaded, and on a machine with more
// runnable threads than cores the CPU time leaves out the waits for a core
// that the wall-clock time adds at random. Repetitions of all benchmarks are interleaved, so a
// change of load on a shared machine falls on both sides of a pair.
//
// The spread is the range the ratio takes between the quartiles of the
// repetitions: the reference's first quartile over our third, to its third
// over our first. A pair marked as overhead (ours doing the reference's work
// plus a little) prints the inverse, our time over the reference's.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velumar::bench {

struct RatioPair {
  std::string ours;       // benchmark name with its argument, e.g. "DesRun/1048576"
  std::string reference;  // the same for the reference
  bool overhead = false;  // print our time / reference time instead
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

  // Keeps every repetition's time; the console shows only the aggregates
  // (or the single run, without repetitions).
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.run_type != Run::RT_Aggregate && !run.error_occurred && run.iterations > 0) {
        times_[run.run_name.str()].push_back(run.GetAdjustedCPUTime());
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Prints the ratios; false when a pair is missing.
  bool PrintRatios() const {
    bool complete = true;
    std::printf("\nRatios of median times, with the spread between quartiles:\n");
    for (const RatioPair& pair : pairs_) {
      const Quartiles ours = Of(pair.ours);
      const Quartiles reference = Of(pair.reference);
      if (ours.median <= 0 || reference.median <= 0) {
        std::printf("  %-44s missing\n", pair.ours.c_str());
        complete = false;
        continue;
      }
      if (pair.overhead) {
        std::printf("  %-40s / %-40s %.3fx overhead (%.3f to %.3f, %zu repetitions)\n",
                    pair.ours.c_str(), pair.reference.c_str(), ours.median / reference.median,
                    ours.first / reference.third, ours.third / reference.first, ours.count);
      } else {
        std::printf("  %-40s faster than %-40s %.3fx (%.3f to %.3f, %zu repetitions)\n",
                    pair.ours.c_str(), pair.reference.c_str(), reference.median / ours.median,
                    reference.first / ours.third, reference.third / ours.first, ours.count);
      }
    }
    return complete;
  }

 private:
  struct Quartiles {
    double first = 0, median = 0, third = 0;
    size_t count = 0;
  };

  Quartiles Of(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return {};
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    auto at = [&](double q) {
      const double pos = q * double(t.size() - 1);
      const auto low = static_cast<size_t>(pos);
      const size_t high = std::min(low + 1, t.size() - 1);
      return t[low] + (t[high] - t[low]) * (pos - double(low));
    };
    return {at(0.25), at(0.5), at(0.75), t.size()};
  }

  std::vector<RatioPair> pairs_;
  std::map<std::string, std::vector<double>> times_;
};

// main() of a benchmark binary: 9 interleaved repetitions unless the command
// line asks for another count, then the ratio table.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool hasReps = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) hasReps = true;
  }
  if (!hasReps) {
    args.push_back(reps.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velumar::bench
