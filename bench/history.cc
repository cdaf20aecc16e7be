// The history of an opened repository against git on the same repository, packed, in the same
// run: the whole commit list against `git rev-list HEAD`, the first screenful of rows, the
// numstat of every commit against its first parent against `git log --numstat`, and the diff
// of one commit that changes a 1 MiB file in many places against `git show`. Then the memory
// the kept map and the history's caches hold against the object map.
//
// The fixture comes from the folder named by VANTREL_BENCH_FIXTURE (objects.json, bundle.json,
// repo.json, device_key.hex, as bench_decrypt_repo reads it) or, without it, from a history of
// 5,000 commits that bench/fixtures/make_history_repo.sh builds and the run seals itself. The
// repository is opened as the window opens it (decrypt_repo_with_head), and the history is
// read through the map and key that open keeps.
//
// VANTREL_HISTORY_DUMP=<path>: first writes the whole history to <path> exactly as
// `git log --numstat --no-renames --diff-merges=first-parent --format='commit %H'` prints it
// for the plaintext repository, so that the two can be compared byte for byte.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vantrel_core_git/commit_changes.h"
#include "vantrel_core_git/history.h"
#include "vantrel_core_git/history_walk.h"
#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/core/kept_repo.h"
#include "vantrel_desktop/core/records.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/git_fixture.h"

namespace {

using namespace vantrel;
using namespace vantrel::git::history;
namespace fs = std::filesystem;

struct Fixture {
  std::string objects, bundle, device_key, head;
  std::string git_dir;  // the plaintext repository, when the run built it
  std::shared_ptr<const desktop::KeptRepo> kept;
  git::Oid big_commit;  // a commit that changes the biggest file in many places
  bool has_big_commit = false;
};
Fixture* g = nullptr;

// Every commit row of the walk (markers are not expected in these fixtures).
std::vector<std::shared_ptr<const Commit>> walk_all(HistoryReader& reader) {
  HistoryWalk walk(reader, g->kept->head);
  std::vector<WalkRow> rows;
  while (walk.step(4096, rows)) {
  }
  std::vector<std::shared_ptr<const Commit>> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    if (r.commit) out.push_back(std::move(r.commit));
  return out;
}

void git_or_skip(benchmark::State& state, const std::string& args) {
  if (g->git_dir.empty()) return state.SkipWithError("no local repository for this fixture");
  // No commit-graph file: git walks by reading commits, as this reader does.
  const std::string cmd = "git -c core.commitGraph=false -C '" + g->git_dir + "' " + args + " > /dev/null";
  // git's processor time is its own (a child's), so it is counted from the children's usage:
  // on a loaded machine that compares more steadily than wall time.
  const auto children_cpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
  };
  const double before = children_cpu();
  for (auto _ : state) {
    if (!bench::run_program({"sh", "-c", cmd})) return state.SkipWithError("git failed");
  }
  state.counters["git_cpu_ms"] = (children_cpu() - before) / static_cast<double>(state.iterations());
}

void BM_CommitList(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    HistoryReader reader(g->kept->source, g->kept->dek);  // cold: every commit opened and verified
    n = walk_all(reader).size();
  }
  state.counters["commits"] = static_cast<double>(n);
}
void BM_GitRevList(benchmark::State& state) { git_or_skip(state, "rev-list HEAD"); }

void BM_FirstScreen(benchmark::State& state) {
  for (auto _ : state) {
    HistoryReader reader(g->kept->source, g->kept->dek);
    HistoryWalk walk(reader, g->kept->head);
    std::vector<WalkRow> rows;
    walk.step(60, rows);  // a tall window shows about 50 rows
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_NumstatHistory(benchmark::State& state) {
  for (auto _ : state) {
    HistoryReader reader(g->kept->source, g->kept->dek);
    std::string out;
    for (const auto& c : walk_all(reader)) {
      if (!append_numstat(reader, *c, out)) return state.SkipWithError("numstat failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_GitLogNumstat(benchmark::State& state) {
  git_or_skip(state, "log --numstat --no-renames --diff-merges=first-parent --format='commit %H'");
}

// One commit as its view shows it: the changed files with renames and counts, and the full diff
// of every file.
void BM_OneCommitDiff(benchmark::State& state) {
  if (!g->has_big_commit) return state.SkipWithError("no commit changes a big file");
  for (auto _ : state) {
    HistoryReader reader(g->kept->source, g->kept->dek);
    auto c = reader.commit(g->big_commit);
    if (!c) return state.SkipWithError("commit does not read");
    auto files = commit_changes(reader, **c);
    if (!files) return state.SkipWithError("changes do not read");
    for (const auto& f : *files) {
      auto d = file_diff(reader, f.change);
      if (!d) return state.SkipWithError("diff failed");
      benchmark::DoNotOptimize(d->hunks.data());
    }
  }
}
void BM_GitShow(benchmark::State& state) {
  if (!g->has_big_commit) return state.SkipWithError("no commit changes a big file");
  git_or_skip(state, "show " + g->big_commit.hex());
}

BENCHMARK(BM_CommitList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GitRevList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NumstatHistory)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_GitLogNumstat)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_OneCommitDiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GitShow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

bool load_fixture(Fixture& f) {
  if (const char* dir = std::getenv("VANTREL_BENCH_FIXTURE")) {
    auto sealed = bench::read_sealed_fixture(dir);
    if (!sealed) return false;
    f.objects = std::move(sealed->objects);
    f.bundle = std::move(sealed->bundle);
    f.device_key = std::move(sealed->device_key);
    f.head = std::move(sealed->head);
    return true;
  }
  char tmpl[] = "/tmp/vantrel-bench-history-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  f.git_dir = std::string(tmpl) + "/repo";
  const std::string script = std::string(VANTREL_SOURCE_DIR) + "/bench/fixtures/make_history_repo.sh";
  if (!bench::run_program({"bash", script, f.git_dir, "5000"})) return false;
  auto sealed = testkit::seal_git_history(f.git_dir);
  if (!sealed) {
    std::fprintf(stderr, "sealing failed: %s\n", sealed.error().c_str());
    return false;
  }
  f.objects = sealed->object_map_json();
  f.bundle = testkit::bundle_json(sealed->keys);
  f.head = sealed->head.hex();
  f.device_key = sealed->keys.device_key_hex;
  return true;
}

// The commit of the most changed lines in one file of at least 1 MiB.
void find_big_commit(HistoryReader& reader, const std::vector<std::shared_ptr<const Commit>>& commits) {
  std::size_t best = 0;
  for (const auto& c : commits) {
    auto files = commit_changes(reader, *c, TreeDiffOptions{.renames = false});
    if (!files) continue;
    for (const auto& f : *files) {
      const std::size_t changed = f.counts.added + f.counts.removed;
      if (f.counts.new_size >= (std::size_t{1} << 20) && f.counts.old_size > 0 && changed > best) {
        best = changed;
        g->big_commit = c->id;
        g->has_big_commit = true;
      }
    }
  }
  if (g->has_big_commit) std::printf("one-commit diff: %s (%zu lines changed in a file of 1 MiB or more)\n",
                                     g->big_commit.hex().c_str(), best);
}

void report_memory(std::size_t rss_before_open_kib) {
  const long kept_kib = bench::status_kib("VmRSS:") - static_cast<long>(rss_before_open_kib);
  HistoryReader reader(g->kept->source, g->kept->dek);
  std::string out;
  for (const auto& c : walk_all(reader)) (void)append_numstat(reader, *c, out);
  const long after_kib = bench::status_kib("VmRSS:") - static_cast<long>(rss_before_open_kib);
  const double map_mib = static_cast<double>(g->objects.size()) / (1 << 20);
  const double caches_mib = static_cast<double>(reader.cached_bytes()) / (1 << 20);
  std::printf(
      "memory: RSS held by the kept open (decoded map, key) %.1f MiB; after the numstat of the whole history %.1f "
      "MiB (the caches count %.1f MiB of their own); object map text %.1f MiB: kept + caches = %.2f x the map "
      "(target <= 3)\n",
      kept_kib / 1024.0, after_kib / 1024.0, caches_mib, map_mib, (kept_kib / 1024.0 + caches_mib) / map_mib);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  if (!load_fixture(fixture)) return 1;
  fixture.objects.reserve(fixture.objects.size() + simdjson::SIMDJSON_PADDING);
  g = &fixture;

  const long rss_before = bench::status_kib("VmRSS:");
  auto opened = desktop::decrypt_repo_with_head(fixture.device_key, fixture.head, fixture.bundle, fixture.objects);
  if (!opened || !opened->kept) {
    std::fprintf(stderr, "the fixture does not open: %s\n", opened ? "nothing kept" : opened.error().c_str());
    return 1;
  }
  fixture.kept = opened->kept;
  HistoryReader reader(fixture.kept->source, fixture.kept->dek);
  const auto commits = walk_all(reader);
  std::printf("fixture: object map %.2f MiB, %zu commits, %zu head files\n",
              static_cast<double>(fixture.objects.size()) / (1 << 20), commits.size(), opened->files.size());

  if (const char* dump = std::getenv("VANTREL_HISTORY_DUMP")) {
    std::string out;
    for (const auto& c : commits) {
      if (auto r = append_numstat(reader, *c, out); !r) {
        std::fprintf(stderr, "commit %s: %s\n", c->id.hex().c_str(), r.error().text().c_str());
        return 1;
      }
    }
    std::ofstream(dump, std::ios::binary) << out;
    std::printf("history written to %s (%zu bytes)\n", dump, out.size());
  }
  find_big_commit(reader, commits);
  opened->files.clear();
  opened->files.shrink_to_fit();
  report_memory(static_cast<std::size_t>(rss_before));

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* ours, const char* git, const char* what, double target) {
    if (!reporter.times.contains(ours) || !reporter.times.contains(git)) return;
    const double a = reporter.times[ours].real_ms, b = reporter.times[git].real_ms;
    const double ac = reporter.times[ours].cpu_ms, bc = reporter.counters[git]["git_cpu_ms"];
    std::printf("%s: wall %.2f ms against git's %.2f ms: %.2f x; processor %.2f ms against git's %.2f ms: %.2f x "
                "(target <= %.1f)\n",
                what, a, b, a / b, ac, bc, ac / bc, target);
  };
  ratio("BM_CommitList", "BM_GitRevList", "whole commit list", 1.0);
  ratio("BM_NumstatHistory", "BM_GitLogNumstat", "numstat of the whole history", 1.0);
  ratio("BM_OneCommitDiff", "BM_GitShow", "one commit's diff", 1.0);
  if (reporter.times.contains("BM_FirstScreen"))
    std::printf("first screenful of rows: %.3f ms (target <= 5)\n", reporter.times["BM_FirstScreen"].real_ms);
  if (!fixture.git_dir.empty()) fs::remove_all(fs::path(fixture.git_dir).parent_path());
  return 0;
}
