// Console output of Google Benchmark plus, at the end, the ratio of each
// reference's median time to ours (above 1.0 means ours is faster).
// Benchmarks are run with repetitions so that medians exist.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velumar::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (our benchmark name, reference benchmark name) as registered,
  // including the argument, e.g. "DesRun/1048576".
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        bytesPerSecond_[run.run_name.str()] = run.counters.count("bytes_per_second")
                                                  ? double(run.counters.at("bytes_per_second"))
                                                  : 0.0;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints the ratios; false when a pair is missing.
  bool PrintRatios() const {
    bool complete = true;
    std::printf("\nRatios (reference median time / our median time):\n");
    for (const auto& [ours, reference] : pairs_) {
      auto a = medians_.find(ours);
      auto b = medians_.find(reference);
      if (a == medians_.end() || b == medians_.end() || a->second <= 0) {
        std::printf("  %-40s missing\n", ours.c_str());
        complete = false;
        continue;
      }
      std::printf("  %-40s vs %-40s %.3fx\n", ours.c_str(), reference.c_str(),
                  b->second / a->second);
    }
    return complete;
  }

  // Median time of a benchmark in its reported unit, 0 when not run.
  double Median(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? 0.0 : it->second;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> medians_;
  std::map<std::string, double> bytesPerSecond_;
};

// main() of a benchmark binary: interleaved repetitions for medians unless
// the command line says otherwise, then the ratio table.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=7";
  std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
  // Repetitions of ours and of the reference alternate, so a change of load
  // on the machine falls on both.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool hasReps = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) hasReps = true;
  }
  if (!hasReps) {
    args.push_back(reps.data());
    args.push_back(aggregatesOnly.data());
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
