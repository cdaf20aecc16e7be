// The decryption stage of an open, from the fetched texts to the files' texts, against the
// floor (parse the object map, hex-decode each value, open and hash every object once) and
// against git reading the same files from a packed local repository. The floor is measured in
// four variants (the JSON library's DOM or on-demand indexing, table or SIMD hex decoding); the
// old floor (DOM, table) is reported beside the fastest. Also the objects one open loads against
// the objects in the map, and the peak memory of one open.
//
// The fixture comes from the folder named by VANTREL_BENCH_FIXTURE (objects.json, bundle.json,
// repo.json, device_key.hex) or, without it, from a repository of Python library sources that
// the run builds and seals itself.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vantrel_core_git/open_session.h"
#include "vantrel_crypto/hex.h"
#include "vantrel_desktop/core/bulk_frees.h"
#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/core/map_source.h"
#include "vantrel_desktop/core/records.h"
#include "vantrel_desktop/core/task_control.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/git_fixture.h"
#include "vantrel_testkit/seal.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

struct Fixture {
  std::string objects, bundle, repo, device_key, head;
  std::string git_dir;  // a packed copy of the repository, when the run built it
  std::size_t files = 0, bytes = 0;
};
Fixture* g = nullptr;

void BM_DecryptRepo(benchmark::State& state) {
  for (auto _ : state) {
    auto files = desktop::decrypt_repo(g->device_key, g->head, g->bundle, g->objects);
    if (!files) {
      state.SkipWithError(files.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(files->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->objects.size()));
}

// The DEK from the fixture's key chain, for the floor (which does not count the key chain).
std::optional<crypto::Dek> fixture_dek() {
  auto bundle = desktop::parse_bundle(g->bundle);
  std::array<std::uint8_t, 64> secret{};
  if (!bundle || !crypto::hex_decode(g->device_key, secret)) return std::nullopt;
  auto pair = crypto::device::DeviceKeypair::from_secret_bytes("desktop", secret);
  if (!pair) return std::nullopt;
  auto rk = pair->unwrap_repo_key(bundle->wrapped);
  if (!rk) return std::nullopt;
  auto dek = rk->open_dek(bundle->sealed_dek);
  if (!dek) return std::nullopt;
  return std::move(*dek);
}

struct FloorVariant {
  const char* name;
  bench::MapParser parser;
  crypto::HexKernel hex;
};
const FloorVariant kFloors[] = {
    {"dom+table (old floor)", bench::MapParser::Dom, crypto::HexKernel::Table},
    {"dom+simd", bench::MapParser::Dom, crypto::hex_kernel_in_use()},
    {"ondemand+table", bench::MapParser::OnDemand, crypto::HexKernel::Table},
    {"ondemand+simd (new floor)", bench::MapParser::OnDemand, crypto::hex_kernel_in_use()},
};
constexpr std::size_t kOldFloor = 0, kNewFloor = 3;

// Runs under the same freeing policy decrypt_repo uses for this part of its work.
std::string floor_pass(const crypto::Dek& dek, const FloorVariant& v) {
  const desktop::BulkFreesScope bulk;
  std::string error;
  if (bench::floor_pass(g->objects, dek, v.parser, v.hex, error) == 0) return error.empty() ? "empty map" : error;
  return {};
}

void BM_Floor(benchmark::State& state) {
  const auto dek = fixture_dek();
  if (!dek) return state.SkipWithError("the fixture's keys do not open");
  const FloorVariant& v = kFloors[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(v.name);
  for (auto _ : state) {
    if (const std::string e = floor_pass(*dek, v); !e.empty()) return state.SkipWithError(e.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->objects.size()));
}

// decrypt_repo and every floor variant back to back in every round (the order rotates) on this
// thread's CPU clock; medians, so a burst of load on a shared machine hits all alike.
// decrypt_repo's time includes freeing the files it returned, under the freeing policy the
// window drops them with (repository content, not zeroed, as inside the open); that part, which
// the window pays only at the next open, is also timed on its own and printed beside the verdict.
void BM_RatioInterleaved(benchmark::State& state) {
  const auto dek = fixture_dek();
  if (!dek) return state.SkipWithError("the fixture's keys do not open");
  constexpr std::size_t kN = std::size(kFloors) + 1;  // the last slot is decrypt_repo
  std::vector<double> times[kN];
  std::vector<double> ratio_new, ratio_old, ratio_without_free, free_times;
  for (auto _ : state) {
    double t[kN] = {};
    double t_free = 0;
    const std::size_t round = times[0].size();
    for (std::size_t k = 0; k < kN; ++k) {
      const std::size_t which = (round + k) % kN;
      const double t0 = bench::thread_cpu_seconds();
      if (which < std::size(kFloors)) {
        if (const std::string e = floor_pass(*dek, kFloors[which]); !e.empty()) return state.SkipWithError(e.c_str());
        t[which] = bench::thread_cpu_seconds() - t0;
      } else {
        std::optional<desktop::FileTexts> kept;
        {
          auto files = desktop::decrypt_repo(g->device_key, g->head, g->bundle, g->objects);
          if (!files) return state.SkipWithError(files.error().c_str());
          benchmark::DoNotOptimize(files->data());
          kept.emplace(std::move(*files));
        }
        const double t1 = bench::thread_cpu_seconds();
        {
          const desktop::BulkFreesScope bulk;
          kept.reset();
        }
        t[which] = bench::thread_cpu_seconds() - t0;
        t_free = t0 + t[which] - t1;
      }
    }
    for (std::size_t k = 0; k < kN; ++k) times[k].push_back(t[k]);
    free_times.push_back(t_free);
    ratio_new.push_back(t[kN - 1] / t[kNewFloor]);
    ratio_old.push_back(t[kN - 1] / t[kOldFloor]);
    ratio_without_free.push_back((t[kN - 1] - t_free) / t[kNewFloor]);
  }
  for (std::size_t k = 0; k < std::size(kFloors); ++k) {
    state.counters["floor" + std::to_string(k) + "_ms"] = bench::median(times[k]) * 1e3;
  }
  state.counters["full_ms"] = bench::median(times[kN - 1]) * 1e3;
  state.counters["free_ms"] = bench::median(free_times) * 1e3;
  state.counters["ratio"] = bench::median(ratio_new);
  state.counters["ratio_old"] = bench::median(ratio_old);
  state.counters["ratio_without_free"] = bench::median(ratio_without_free);
}

// The objects one open loads (a session over the decoded map, listing then reading every file,
// as decrypt_repo does) against the objects the map holds.
void report_loads() {
  auto dek = fixture_dek();
  auto map = desktop::parse_object_map(g->objects);
  auto head = git::oid_from_hex(g->head);
  if (!dek || !map || !head) return;
  desktop::MapSource source;
  for (const auto& [key, hex] : map->entries()) {
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    if (!crypto::hex_decode(hex, bytes)) return;
    source.objects.emplace(std::string(key), std::move(bytes));
  }
  git::vc::OpenSession session(source, *dek, *head);
  auto listed = session.list_files();
  if (!listed) return;
  for (const auto& [path, id] : *listed) {
    if (!session.read(path)) return;
  }
  std::printf("objects loaded by one open: %zu; objects in the map: %zu%s\n", session.objects_loaded(),
              source.objects.size(),
              g->git_dir.empty() ? "" : " (all reachable from the head: the fixture seals exactly those)");
}

// git itself: `git ls-tree -r` and one `git cat-file --batch` fed every blob id, as processes.
void BM_GitLsTreeAndCatFile(benchmark::State& state) {
  if (g->git_dir.empty()) {
    state.SkipWithError("no local repository for this fixture");
    return;
  }
  const std::string cmd = "git -C '" + g->git_dir + "' ls-tree -r HEAD | awk '$2 == \"blob\" {print $3}' | git -C '" +
                          g->git_dir + "' cat-file --batch > /dev/null";
  for (auto _ : state) {
    if (!bench::run_program({"sh", "-c", cmd})) return state.SkipWithError("git failed");
  }
}

BENCHMARK(BM_DecryptRepo)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Floor)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RatioInterleaved)->Unit(benchmark::kMillisecond)->MinTime(8.0);
BENCHMARK(BM_GitLsTreeAndCatFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peak memory of one open, measured in a fresh process (this program run again with
// --peak-child DIR) so memory freed by earlier runs cannot hide the open's own allocations.
int peak_child(const char* dir) {
  Fixture f;
  f.objects = bench::read_whole_file(fs::path(dir) / "objects.json");
  f.bundle = bench::read_whole_file(fs::path(dir) / "bundle.json");
  f.device_key = bench::trim_end(bench::read_whole_file(fs::path(dir) / "device_key.hex"));
  f.head = bench::trim_end(bench::read_whole_file(fs::path(dir) / "head"));
  f.objects.reserve(f.objects.size() + simdjson::SIMDJSON_PADDING);  // as a fetched body has
  bench::reset_peak();
  const long before = bench::status_kib("VmRSS:");
  auto files = desktop::decrypt_repo(f.device_key, f.head, f.bundle, f.objects);
  const long peak = bench::status_kib("VmHWM:");
  const double map_kib = static_cast<double>(f.objects.size()) / 1024.0;
  std::printf(
      "peak memory of one open: %.1f MiB above the %.1f MiB held before, %.2f x the object map of %.2f MiB "
      "(target < 6)%s\n",
      (peak - before) / 1024.0, before / 1024.0, (peak - before) / map_kib, map_kib / 1024.0,
      files ? "" : " -- the open FAILED");
  return files ? 0 : 1;
}

void report_peak_memory() {
  char tmpl[] = "/tmp/vantrel-bench-peak-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const fs::path dir = tmpl;
  std::ofstream(dir / "objects.json", std::ios::binary) << g->objects;
  std::ofstream(dir / "bundle.json", std::ios::binary) << g->bundle;
  std::ofstream(dir / "device_key.hex", std::ios::binary) << g->device_key;
  std::ofstream(dir / "head", std::ios::binary) << g->head;
  std::fflush(stdout);
  bench::run_program({fs::read_symlink("/proc/self/exe").string(), "--peak-child", dir.string()});
  fs::remove_all(dir);
}

bool load_fixture(Fixture& f) {
  if (const char* dir = std::getenv("VANTREL_BENCH_FIXTURE")) {
    auto sealed = bench::read_sealed_fixture(dir);
    if (!sealed) return false;
    f.objects = std::move(sealed->objects);
    f.bundle = std::move(sealed->bundle);
    f.repo = std::move(sealed->repo);
    f.device_key = std::move(sealed->device_key);
    f.head = std::move(sealed->head);
    return true;
  }
  char tmpl[] = "/tmp/vantrel-bench-decrypt-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  f.git_dir = std::string(tmpl) + "/repo";
  const std::string script = std::string(VANTREL_SOURCE_DIR) + "/bench/fixtures/make_python_repo.sh";
  if (!bench::run_program({"bash", script, f.git_dir})) return false;
  if (!bench::run_program({"git", "-C", f.git_dir, "gc", "-q"})) return false;
  auto sealed = testkit::seal_git_repository(f.git_dir);
  if (!sealed) {
    std::fprintf(stderr, "sealing failed: %s\n", sealed.error().c_str());
    return false;
  }
  f.objects = sealed->object_map_json();
  f.bundle = testkit::bundle_json(sealed->keys);
  f.head = sealed->head.hex();
  f.repo = "{\"id\":\"bench\",\"head\":\"" + f.head + "\"}";
  f.device_key = sealed->keys.device_key_hex;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak-child") return peak_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  // Every open here reports its progress and checks for a stop, as an open on the worker does.
  desktop::TaskControl control;
  const desktop::TaskScope task(&control);
  Fixture fixture;
  if (!load_fixture(fixture)) return 1;
  // A fetched body has spare capacity for the JSON reader's padding, so it is read in place.
  fixture.objects.reserve(fixture.objects.size() + simdjson::SIMDJSON_PADDING);
  g = &fixture;

  // A wrong fixture must not look fast: the open has to succeed first.
  auto files = desktop::decrypt_repo(fixture.device_key, fixture.head, fixture.bundle, fixture.objects);
  if (!files) {
    std::fprintf(stderr, "the fixture does not open: %s\n", files.error().c_str());
    return 1;
  }
  for (const auto& [path, text] : *files) fixture.bytes += text.size();
  fixture.files = files->size();
  std::printf("fixture: object map %.2f MiB, %zu files, %zu bytes of text read\n",
              static_cast<double>(fixture.objects.size()) / (1024.0 * 1024.0), fixture.files, fixture.bytes);

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  report_peak_memory();

  report_loads();
  if (reporter.counters.contains("BM_RatioInterleaved")) {
    auto& c = reporter.counters["BM_RatioInterleaved"];
    std::printf("interleaved rounds (median, thread cpu):\n");
    for (std::size_t k = 0; k < std::size(kFloors); ++k) {
      std::printf("  floor %-26s %.2f ms\n", kFloors[k].name, c["floor" + std::to_string(k) + "_ms"]);
    }
    std::printf("  decrypt_repo %.2f ms: %.3f x the new floor (target <= 1.2), %.3f x the old floor\n", c["full_ms"],
                c["ratio"], c["ratio_old"]);
    std::printf("  of which freeing the returned files %.2f ms; up to the return alone: %.3f x the new floor\n",
                c["free_ms"], c["ratio_without_free"]);
  }
  if (!fixture.git_dir.empty()) fs::remove_all(fs::path(fixture.git_dir).parent_path());
  return 0;
}
