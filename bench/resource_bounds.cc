// Opens of repositories of extreme shapes near the 10 MiB object-map limit, each against its own
// floor (the map parsed, every value hex-decoded, every object opened and hashed once; and a
// second floor that also builds the listing's paths, the open's output), and the
// two trees that name one subtree many times ("git bombs"): they must end with the budget's
// text within a second and stay below 1 GiB. Figures are interleaved rounds on this thread's CPU
// clock (medians); the bombs' peak memory is measured in a fresh child process each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vantrel_crypto/hex_kernels.h"
#include "vantrel_desktop/core/bulk_frees.h"
#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/seal.h"
#include "vantrel_testkit/shapes.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// The paths the open must hand out, built the fastest way: the folder part once, then each path
// as one string of its final size. A second floor adds this to the first, since the listing's
// paths are the open's output and the first floor builds none (a chain of folders makes every
// path below it long: 5,000 paths of about 4 KB under 2,000 folders).
std::vector<std::string> chain_paths(std::size_t depth, const std::vector<std::string>& names) {
  std::string folder;
  folder.reserve(depth * 2);
  for (std::size_t i = 0; i < depth; ++i) folder += "d/";
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& name : names) {
    std::string path;
    path.reserve(folder.size() + name.size());
    path.append(folder).append(name);
    paths.push_back(std::move(path));
  }
  return paths;
}
std::vector<std::string> numbered_files(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("file" + std::to_string(i) + ".txt");
  return names;
}

struct Shape {
  const char* name;
  std::function<testkit::OpenTexts()> make;
  std::function<std::vector<std::string>()> file_names;  // the listed names, below the chain
  std::size_t chain = 0;                                 // folders above the files
};
const std::vector<Shape>& shapes() {
  using testkit::EntryOrder;
  static const std::vector<Shape> all = {
      {"folder of 20,000 entries", [] { return testkit::wide_folder(20'000); }, [] { return numbered_files(20'000); }},
      {"chain of 2,000 folders, 5,000 files at the bottom", [] { return testkit::chain_with_files(2'000, 5'000); },
       [] { return numbered_files(5'000); }, 2'000},
      {"chain of 60,000 folders", [] { return testkit::nested_chain(60'000); },
       [] { return std::vector<std::string>{"f"}; }, 60'000},
      {"5 MiB blob", [] { return testkit::single_blob(5 * 1024 * 1024 - 4096); },
       [] { return std::vector<std::string>{"big.cc"}; }},
      // The same two with each folder's entries in the order they were numbered, which git never
      // writes: the listing then sorts what the walk gives.
      {"  the folder, entries not in git's order", [] { return testkit::wide_folder(20'000, EntryOrder::Numbered); },
       [] { return numbered_files(20'000); }},
      {"  the chain, files not in git's order",
       [] { return testkit::chain_with_files(2'000, 5'000, EntryOrder::Numbered); },
       [] { return numbered_files(5'000); }, 2'000},
  };
  return all;
}

const testkit::OpenTexts& shape(std::size_t i) {
  static std::map<std::size_t, std::unique_ptr<testkit::OpenTexts>> cache;
  auto& slot = cache[i];
  if (!slot) {
    slot = std::make_unique<testkit::OpenTexts>(shapes()[i].make());
    slot->object_map.reserve(slot->object_map.size() + simdjson::SIMDJSON_PADDING);  // as a fetched body has
  }
  return *slot;
}

// The open and its floor back to back each round (alternating which goes first).
void BM_ShapeAgainstFloor(benchmark::State& state) {
  const std::size_t i = static_cast<std::size_t>(state.range(0));
  const testkit::OpenTexts& t = shape(i);
  state.SetLabel(shapes()[i].name);
  const crypto::Dek dek = testkit::open_dek(t.keys);
  const std::vector<std::string> names = shapes()[i].file_names();
  std::vector<double> open_s, floor_s, paths_s, ratio, ratio_paths, paths_over_floor;
  for (auto _ : state) {
    // Three parts per round, in an order that rotates from round to round.
    double t_open = 0, t_floor = 0, t_paths = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t part = (open_s.size() + k) % 3;
      const double t0 = bench::thread_cpu_seconds();
      // Each part runs under the freeing policy of this part of the product's work: repository
      // content is freed without zeroing, inside the open and when the window drops the files.
      if (part == 0) {
        std::optional<desktop::FileTexts> kept;
        {
          auto opened = desktop::decrypt_repo(t.device_key, t.head, t.bundle, t.object_map);
          if (!opened) return state.SkipWithError(opened.error().c_str());
          if (opened->size() != t.files) return state.SkipWithError("wrong number of files");
          kept.emplace(std::move(*opened));
        }
        {
          const desktop::BulkFreesScope bulk;
          kept.reset();
        }
        t_open = bench::thread_cpu_seconds() - t0;
      } else if (part == 1) {
        const desktop::BulkFreesScope bulk;
        std::string error;
        if (!bench::floor_pass(t.object_map, dek, bench::MapParser::OnDemand, crypto::hex_kernel_in_use(), error)) {
          return state.SkipWithError(error.c_str());
        }
        t_floor = bench::thread_cpu_seconds() - t0;
      } else {
        const desktop::BulkFreesScope bulk;
        std::string error;
        if (!bench::floor_pass(t.object_map, dek, bench::MapParser::OnDemand, crypto::hex_kernel_in_use(), error)) {
          return state.SkipWithError(error.c_str());
        }
        {
          auto paths = chain_paths(shapes()[i].chain, names);
          benchmark::DoNotOptimize(paths.data());
        }
        t_paths = bench::thread_cpu_seconds() - t0;
      }
    }
    open_s.push_back(t_open);
    floor_s.push_back(t_floor);
    paths_s.push_back(t_paths);
    ratio.push_back(t_open / t_floor);
    ratio_paths.push_back(t_open / t_paths);
    paths_over_floor.push_back(t_paths / t_floor);
  }
  state.counters["open_ms"] = bench::median(open_s) * 1e3;
  state.counters["floor_ms"] = bench::median(floor_s) * 1e3;
  state.counters["ratio"] = bench::median(ratio);
  state.counters["floor_paths_ms"] = bench::median(paths_s) * 1e3;
  state.counters["ratio_paths"] = bench::median(ratio_paths);
  // The floor that also writes the listing's paths, against the plain one: how much of the plain
  // floor's budget the open's output alone takes (a chain of folders makes its paths many times
  // its map).
  state.counters["paths_over_floor"] = bench::median(paths_over_floor);
  state.counters["map_MiB"] = static_cast<double>(t.object_map.size()) / (1024.0 * 1024.0);
}

BENCHMARK(BM_ShapeAgainstFloor)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(15);

struct Bomb {
  std::size_t fan, depth, blob;
  const char* name;
};
const Bomb kBombs[] = {
    {10, 7, 2, "fan 10, depth 7, 2-byte blob (ten million paths)"},
    {16, 3, 128 * 1024, "fan 16, depth 3, 128 KiB blob (512 MiB of text)"},
};

// In a fresh process: one open of bomb `i`, its wall time, outcome and peak memory.
int bomb_child(std::size_t i) {
  const Bomb& b = kBombs[i];
  const testkit::OpenTexts t = testkit::git_bomb(b.fan, b.depth, b.blob);
  bench::reset_peak();
  const long before = bench::status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto opened = desktop::decrypt_repo(t.device_key, t.head, t.bundle, t.object_map);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = bench::status_kib("VmHWM:");
  std::printf("bomb %s: map %.1f KiB, %.3f s (target <= 1 s), peak %.1f MiB above %.1f MiB (target < 1 GiB)\n  -> %s\n",
              b.name, static_cast<double>(t.object_map.size()) / 1024.0, seconds, (peak - before) / 1024.0,
              before / 1024.0, opened ? "opened (no budget text!)" : opened.error().c_str());
  return opened ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bomb-child") return bomb_child(std::stoul(argv[2]));
  if (argc == 4 && std::string(argv[1]) == "--opens") {
    // Only opens of one shape, for a profiler: --opens SHAPE COUNT.
    const testkit::OpenTexts& t = shape(std::stoul(argv[2]));
    for (unsigned long k = std::stoul(argv[3]); k > 0; --k) {
      auto opened = desktop::decrypt_repo(t.device_key, t.head, t.bundle, t.object_map);
      if (!opened) return 1;
      const desktop::BulkFreesScope bulk;
      opened = {};
    }
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--floors") {
    // Only floor passes over one shape's map, to set beside --opens: --floors SHAPE COUNT.
    const testkit::OpenTexts& t = shape(std::stoul(argv[2]));
    const crypto::Dek dek = testkit::open_dek(t.keys);
    for (unsigned long k = std::stoul(argv[3]); k > 0; --k) {
      const desktop::BulkFreesScope bulk;
      std::string error;
      if (!bench::floor_pass(t.object_map, dek, bench::MapParser::OnDemand, crypto::hex_kernel_in_use(), error)) return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("shapes against their floors (median of interleaved rounds, thread cpu; target <= 2):\n");
  for (std::size_t i = 0; i < shapes().size(); ++i) {
    const auto it = reporter.counters.find("BM_ShapeAgainstFloor/" + std::to_string(i));
    if (it == reporter.counters.end()) continue;
    auto c = it->second;
    std::printf(
        "  %-50s map %.2f MiB: open %.1f ms, floor %.1f ms, ratio %.2f; floor with the listing's paths %.1f ms "
        "(%.2f times the floor), ratio %.2f\n",
        shapes()[i].name, c["map_MiB"], c["open_ms"], c["floor_ms"], c["ratio"], c["floor_paths_ms"],
        c["paths_over_floor"], c["ratio_paths"]);
  }
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (std::size_t i = 0; i < std::size(kBombs); ++i) bench::run_program({self, "--bomb-child", std::to_string(i)});
  return 0;
}
