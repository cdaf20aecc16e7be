// Opening a whole repository through the object store (list_files, then read_file of every
// listed path) against the floor: opening and hashing every stored object exactly once.
// The fixture is a real repository built by bench/fixtures/make_python_repo.sh and sealed
// object by object; the run prints both times, their ratio and the loads each made.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel_core_git/vc.h"
#include "vantrel_testkit/git_fixture.h"

extern char** environ;

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Counts the objects the store asks for; answers from the wrapped source.
class CountingSource final : public git::CipherSource {
 public:
  explicit CountingSource(const git::CipherSource& inner) : inner_(inner) {}
  std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> get_object(
      std::string_view key) const override {
    ++loads;
    return inner_.get_object(key);
  }
  mutable std::size_t loads = 0;

 private:
  const git::CipherSource& inner_;
};

struct Fixture {
  testkit::SealedGitRepo repo;
  std::unique_ptr<crypto::Dek> dek;
  std::size_t files = 0;
};

Fixture* g_fixture = nullptr;

bool run_script(const std::string& script, const std::string& out_dir) {
  std::vector<std::string> args = {"bash", script, out_dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* kind_name(git::vc::ObjectKind k) {
  switch (k) {
    case git::vc::ObjectKind::Tree:
      return "tree";
    case git::vc::ObjectKind::Blob:
      return "blob";
    case git::vc::ObjectKind::Commit:
      return "commit";
    case git::vc::ObjectKind::Tag:
      return "tag";
  }
  return "blob";
}

// The floor: every stored object opened with its id as associated data and hashed under git's
// rule once, straight from the map (no copy out of the source, no parsing).
void BM_FloorOpenAndHashEachObjectOnce(benchmark::State& state) {
  const auto& objects = g_fixture->repo.source.objects;
  const EVP_MD* md = EVP_sha1();
  std::size_t loads = 0;
  for (auto _ : state) {
    loads = 0;
    for (const auto& [key, sealed] : objects) {
      const std::span<const std::uint8_t> aad(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
      auto plain = g_fixture->dek->decrypt_object(aad, sealed);
      if (!plain) {
        state.SkipWithError("an object did not open");
        return;
      }
      const std::string header = std::string(kind_name(g_fixture->repo.kinds.at(key))) + " " +
                                 std::to_string(plain->size());
      unsigned char digest[20];
      unsigned int n = 0;
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex2(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, header.c_str(), header.size() + 1);  // with the zero byte
      EVP_DigestUpdate(ctx, plain->data(), plain->size());
      EVP_DigestFinal_ex(ctx, digest, &n);
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(digest);
      ++loads;
    }
  }
  state.counters["loads"] = static_cast<double>(loads);
  state.counters["files"] = static_cast<double>(g_fixture->files);
  state.counters["loads_per_file"] = static_cast<double>(loads) / static_cast<double>(g_fixture->files);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixture->repo.plaintext_bytes));
}

// What opening the repository costs: the listing, then every listed file read by its path from
// the head commit, each read loading the commit and the trees on its path again.
void BM_ListThenReadEveryFile(benchmark::State& state) {
  CountingSource source(g_fixture->repo.source);
  std::size_t loads = 0, files = 0;
  for (auto _ : state) {
    source.loads = 0;
    auto listed = git::vc::list_files(source, *g_fixture->dek, g_fixture->repo.head);
    if (!listed) {
      state.SkipWithError(listed.error().display().c_str());
      return;
    }
    for (const auto& entry : *listed) {
      auto bytes = git::vc::read_file(source, *g_fixture->dek, g_fixture->repo.head, entry.first);
      if (!bytes) {
        state.SkipWithError(bytes.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(bytes->data());
    }
    loads = source.loads;
    files = listed->size();
  }
  state.counters["loads"] = static_cast<double>(loads);
  state.counters["files"] = static_cast<double>(files);
  state.counters["loads_per_file"] = static_cast<double>(loads) / static_cast<double>(files);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixture->repo.plaintext_bytes));
}

BENCHMARK(BM_FloorOpenAndHashEachObjectOnce)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListThenReadEveryFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration so the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        ms[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e3;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  char tmpl[] = "/tmp/vantrel-bench-store-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string work = tmpl;
  const std::string repo_dir = work + "/repo";
  const std::string script = std::string(VANTREL_SOURCE_DIR) + "/bench/fixtures/make_python_repo.sh";
  if (!run_script(script, repo_dir)) {
    std::fprintf(stderr, "fixture script failed: %s\n", script.c_str());
    fs::remove_all(work);
    return 1;
  }
  auto sealed = testkit::seal_git_repository(repo_dir);
  fs::remove_all(work);
  if (!sealed) {
    std::fprintf(stderr, "sealing the fixture failed: %s\n", sealed.error().c_str());
    return 1;
  }

  Fixture fixture{std::move(*sealed), nullptr, 0};
  fixture.dek = std::make_unique<crypto::Dek>(testkit::open_dek(fixture.repo.keys));
  auto listed = git::vc::list_files(fixture.repo.source, *fixture.dek, fixture.repo.head);
  if (!listed) {
    std::fprintf(stderr, "listing the fixture failed: %s\n", listed.error().display().c_str());
    return 1;
  }
  fixture.files = listed->size();
  g_fixture = &fixture;
  std::printf("fixture: %zu files, %zu objects, %zu plaintext bytes (%.2f MiB)\n", fixture.files,
              fixture.repo.source.objects.size(), fixture.repo.plaintext_bytes,
              static_cast<double>(fixture.repo.plaintext_bytes) / (1024.0 * 1024.0));

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto floor = reporter.ms.find("BM_FloorOpenAndHashEachObjectOnce");
  const auto full = reporter.ms.find("BM_ListThenReadEveryFile");
  if (floor != reporter.ms.end() && full != reporter.ms.end()) {
    const double ratio = full->second / floor->second;
    std::printf("floor %.3f ms, list + read every file %.3f ms, ratio %.3f (target <= 1.6)\n", floor->second,
                full->second, ratio);
  }
  return 0;
}
