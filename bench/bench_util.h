#pragma once
// Shared by the benchmark programs: running a fixture script and printing ratios after a run.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_basics.h"
#include "vantrel_crypto/dek.h"
#include "vantrel_crypto/hex_kernels.h"
#include "vantrel_desktop/core/records.h"

extern char** environ;

namespace vantrel::bench {

// Markdown as READMEs and docs have it: headings, paragraphs with inline styles and links,
// lists with tasks, quotes, fenced code, tables.
inline std::string markdown_text(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "## Section " + n + "\n\nSome *emphasis* and **strong** text with `code` and a [link](docs/file" + n +
           ".md) here.\nA second line of the paragraph, long enough to wrap in a narrow view of the reader panel.\n\n"
           "- item one\n- item **two**\n  - nested item\n- [ ] task\n- [x] done\n\n> quoted text " + n +
           "\n> more quote\n\n```cpp\nint main() { return " + n + "; }\n```\n\n| a | b | c |\n|---|:-:|--:|\n"
           "| 1 | 2 | 3 |\n| x | y | z |\n\n1. first\n2. second\n\n![alt " + n + "](img.png)\n\n";
  }
  return out;
}

// A sealed repository as the fixture scripts write it (VANTREL_BENCH_FIXTURE): the object map,
// the key bundle, the repository's list record and the device key, with the head from the record.
struct SealedFixture {
  std::string objects, bundle, repo, device_key, head;
};

// The fixture in `dir`, or nullopt (with the reason on standard error) when its record has no head.
inline std::optional<SealedFixture> read_sealed_fixture(const std::filesystem::path& dir) {
  SealedFixture f;
  f.objects = read_whole_file(dir / "objects.json");
  f.bundle = read_whole_file(dir / "bundle.json");
  f.repo = read_whole_file(dir / "repo.json");
  f.device_key = trim_end(read_whole_file(dir / "device_key.hex"));
  auto repos = desktop::parse_repo_list("[" + f.repo + "]");
  if (!repos || repos->empty() || !repos->front().head) {
    std::fprintf(stderr, "repo.json is not a repository record with a head\n");
    return std::nullopt;
  }
  f.head = *repos->front().head;
  return f;
}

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
        const std::string key =
            r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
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

// The floor of an open: the object map parsed, each value hex-decoded, opened with its key as
// associated data and hashed under git's rule once; no tree is parsed and nothing is kept. The
// parser and the hex decoder are chosen by the caller, so that the variants can be compared:
// the JSON library's DOM against its on-demand indexing, the table decoder against the SIMD one.
enum class MapParser { Dom, OnDemand };

// Opens and hashes one object; false when it does not open.
inline bool open_and_hash(const crypto::Dek& dek, std::string_view key, std::span<const std::uint8_t> sealed) {
  auto plain = dek.decrypt_object(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), sealed);
  if (!plain) return false;
  // git's rule hashes a "kind size NUL" header first; the kind's length barely matters here.
  // The cheapest OpenSSL interface, as the store uses: a stack context, no provider setup.
  char header[32];
  const int header_len = std::snprintf(header, sizeof header, "blob %zu", plain->size());
  unsigned char digest[20];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, header, static_cast<std::size_t>(header_len) + 1);  // with the zero byte
  SHA1_Update(&ctx, plain->data(), plain->size());
  SHA1_Final(digest, &ctx);
#pragma GCC diagnostic pop
  benchmark::DoNotOptimize(digest);
  return true;
}

// One floor pass over `map` (which must have SIMDJSON_PADDING bytes of spare capacity, so both
// parsers read it in place). Returns the number of objects, or 0 with `error` set.
inline std::size_t floor_pass(const std::string& map, const crypto::Dek& dek, MapParser parser_kind,
                              crypto::HexKernel hex, std::string& error) {
  std::size_t n = 0;
  std::vector<std::uint8_t> sealed;
  auto one = [&](std::string_view key, std::string_view value) {
    sealed.resize(value.size() / 2);
    if (value.size() % 2 || !crypto::hex_decode_with(hex, value, sealed)) {
      error = "bad hex";
      return false;
    }
    if (!open_and_hash(dek, key, sealed)) {
      error = "an object does not open";
      return false;
    }
    ++n;
    return true;
  };
  if (parser_kind == MapParser::Dom) {
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    if (parser.parse(map.data(), map.size(), false).get(obj)) return error = "map does not parse", 0;
    for (auto field : obj) {
      std::string_view value;
      if (field.value.get(value)) return error = "value not a string", 0;
      if (!one(field.key, value)) return 0;
    }
  } else {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (parser.iterate(simdjson::padded_string_view(map.data(), map.size(), map.capacity())).get(doc)) {
      return error = "map does not parse", 0;
    }
    simdjson::ondemand::object obj;
    if (doc.get_object().get(obj)) return error = "map is not an object", 0;
    for (auto field : obj) {
      std::string_view key, value;
      if (field.unescaped_key().get(key)) return error = "bad key", 0;
      // Unescaped strings follow one another in the parser's buffer: the key's view stays valid.
      if (field.value().get_string().get(value)) return error = "value not a string", 0;
      if (!one(key, value)) return 0;
    }
  }
  return n;
}

// Peak resident memory of this process so far (kB), and a reset of it to the current size.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vantrel::bench
