// aead_open (a fresh cipher context per call) and the library's keyed opener (the Dek's way:
// keyed once, a new nonce and tag per call) against a bare EVP AES-256-GCM decryption whose
// context is keyed once and only gets a new nonce per call. Prints the time ratios at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vantrel_crypto/aead.h"
#include "vantrel_testkit/seal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 32> kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45,
                                               0x67, 0x89, 0xab, 0xcd, 0xef, 0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5,
                                               0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
// Objects are opened with their 40-hex id as associated data.
const std::string kAad = "3b18e512dba79e4c8300dd08aeb37f8e728b8dad";

std::span<const std::uint8_t> aad() { return {reinterpret_cast<const std::uint8_t*>(kAad.data()), kAad.size()}; }

Bytes sealed_blob(std::size_t n) {
  Bytes plain(n);
  for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + 17);
  return vantrel::testkit::seal(kKey, aad(), plain);
}

void BM_AeadOpen(benchmark::State& state) {
  const Bytes sealed = sealed_blob(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = vantrel::crypto::aead_open(kKey, aad(), sealed);
    if (!out) {
      state.SkipWithError("aead_open failed");
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AeadOpener(benchmark::State& state) {
  const Bytes sealed = sealed_blob(static_cast<std::size_t>(state.range(0)));
  auto opener = vantrel::crypto::AeadOpener::make(kKey);
  if (!opener) return state.SkipWithError("no keyed opener");
  for (auto _ : state) {
    auto out = opener->open(aad(), sealed);
    if (!out) {
      state.SkipWithError("keyed opening failed");
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EvpKeyedOnce(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Bytes sealed = sealed_blob(n);
  Bytes out(n + 16);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || ctx == nullptr || EVP_DecryptInit_ex2(ctx, cipher, kKey.data(), nullptr, nullptr) != 1) {
    state.SkipWithError("EVP setup failed");
  } else {
    std::uint8_t tag[16];
    std::copy(sealed.end() - 16, sealed.end(), tag);
    for (auto _ : state) {
      int len = 0;
      // Only a new nonce per call: the key schedule stays in the context.
      bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, sealed.data(), nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
                EVP_DecryptUpdate(ctx, nullptr, &len, aad().data(), static_cast<int>(aad().size())) == 1 &&
                (n == 0 || EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + 12, static_cast<int>(n)) == 1) &&
                EVP_DecryptFinal_ex(ctx, out.data() + n, &len) == 1;
      if (!ok) {
        state.SkipWithError("EVP decryption failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Repeated, with the repetitions of all benchmarks run in random interleaved order (unless the
// command line says otherwise), so that load from other processes hits both alike. The ratio
// uses CPU time, the fastest repetition of each (the least disturbed one) and the median.
constexpr int kRepeats = 7;
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20)->Repetitions(kRepeats); }
BENCHMARK(BM_AeadOpen)->Apply(Sizes);
BENCHMARK(BM_AeadOpener)->Apply(Sizes);
BENCHMARK(BM_EvpKeyedOnce)->Apply(Sizes);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double ns = r.GetAdjustedCPUTime();
      std::vector<double>& v = times_[r.run_name.function_name][r.run_name.args];
      v.push_back(ns);
    }
  }

  void PrintRatios() const {
    print_ratio("aead_open", "BM_AeadOpen", true);
    print_ratio("keyed opener", "BM_AeadOpener", false);
  }

 private:
  void print_ratio(const char* label, const char* name, bool with_targets) const {
    std::printf("\n%s / EVP keyed once (CPU time per call; fastest and median of the repetitions)\n", label);
    std::printf("%10s %5s %14s %14s %10s %10s %8s\n", "size", "reps", "ours ns", "keyed-once ns", "ratio(min)",
                "ratio(med)", "target");
    const auto a = times_.find(name);
    const auto b = times_.find("BM_EvpKeyedOnce");
    if (a == times_.end() || b == times_.end()) return;
    for (const auto& [args, ta] : a->second) {
      const auto it = b->second.find(args);
      if (it == b->second.end()) continue;
      const double min_a = min(ta), min_b = min(it->second);
      const char* target = !with_targets ? "-" : args == "4096" ? "<= 1.40" : args == "1048576" ? "<= 1.05" : "-";
      std::printf("%10s %5zu %14.1f %14.1f %10.3f %10.3f %8s\n", args.c_str(), std::min(ta.size(), it->second.size()),
                  min_a, min_b, min_a / min_b, median(ta) / median(it->second), target);
    }
  }

  static double min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaving is on unless the command line says otherwise; the flag may stand anywhere.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  const bool given = std::any_of(argv + 1, argv + argc, [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
  });
  std::vector<char*> args(argv, argv + argc + 1);  // argv[argc] is the null terminator
  int n = argc;
  if (!given) {
    args[static_cast<std::size_t>(n)] = interleave;
    args.push_back(nullptr);
    ++n;
  }
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
