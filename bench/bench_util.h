#pragma once
// Shared by the benchmark programs: running a fixture script and printing ratios after a run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vantrel::bench {

// Runs `argv` (searched on PATH) and reports whether it exited with status 0.
inline bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This thread's CPU time in seconds: what interleaved rounds compare.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Keeps, for every benchmark that ran, its real and CPU time per iteration (ms) and its
// counters, for the ratios printed after a run. Keyed by the benchmark's name and arguments
// ("BM_Floor", "BM_UpdateFrame/1024"), without options such as min_time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real_ms, cpu_ms;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        const std::string key = r.run_name.args.empty() ? r.run_name.function_name
                                                        : r.run_name.function_name + "/" + r.run_name.args;
        const double n = static_cast<double>(r.iterations);
        times[key] = {r.real_accumulated_time / n * 1e3, r.cpu_accumulated_time / n * 1e3};
        for (const auto& [name, c] : r.counters) counters[key][name] = c.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Times> times;
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace vantrel::bench
