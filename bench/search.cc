// The repository search against ripgrep on the same files, query by query, and how fast a
// running search stops.
//
// Corpus: every regular file under VANTREL_SEARCH_CORPUS (recursively, as an opened repository's
// texts), or without it about 100 MiB of the system's headers under /usr/include. Queries: the
// file named by VANTREL_SEARCH_QUERIES, one per line as "kind<TAB>text" (kinds: literal,
// literal-i, word, regex, regex-i), or a built-in set. VANTREL_SEARCH_ENGINE=re2 runs regular
// expressions through RE2 instead of PCRE2; VANTREL_SEARCH_ROUNDS sets the rounds (default 7).
// VANTREL_SEARCH_VECTORSCAN=1 also times Vectorscan on each regular expression: it reports
// every end of every match (no leftmost non-overlapping matches to count), so its line gives
// the lines where a match ends and the time of that scan over the same distinct texts.
//
// For each query one line:
//   query <kind> <text>: <matches> matches, <lines> lines, <files> files; <ms> ms; rg <ms> ms; ratio <r>
// with the search's median time over the whole corpus on one thread and ripgrep's median
// (rg --no-config -j1 -uuu -c, on a copy of the files in /dev/shm), the rounds interleaved.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <hs/hs.h>

#include "bench_basics.h"
#include "vantrel_desktop/core/search.h"
#include "vantrel_desktop/core/task_control.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantrel::desktop;
namespace bench = vantrel::bench;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Loaded {
  std::vector<std::pair<std::string, std::string>> files;  // (path, text)
  std::size_t bytes = 0;
};

// Regular files under `root` in path order, up to `cap` bytes in all.
Loaded load(const fs::path& root, std::size_t cap) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  Loaded out;
  for (const auto& p : paths) {
    if (out.bytes >= cap) break;
    std::string text = bench::read_whole_file(p);
    out.bytes += text.size();
    out.files.emplace_back(fs::relative(p, root).string(), std::move(text));
  }
  return out;
}

// Runs rg on `dir` and returns its wall time in ms (output to /dev/null), or -1 on failure.
double time_rg(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t = Clock::now();
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = ms_since(t);
  // rg exits 1 when nothing matched.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? ms : -1;
}

struct QueryLine {
  std::string kind, text;
};

std::vector<QueryLine> queries() {
  std::vector<QueryLine> out;
  if (const char* path = std::getenv("VANTREL_SEARCH_QUERIES")) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (line.empty() || tab == std::string::npos) continue;
      out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
  }
  return {{"literal", "PTHREAD_MUTEX_INITIALIZER"},  // rare
          {"literal", "return"},                      // common
          {"literal", "ключ"},                        // Cyrillic
          {"literal-i", "struct stat"},
          {"word", "size_t"},
          {"regex", "[a-z]+_t\\b"},
          {"regex", "#define\\s+\\w+\\s+0x[0-9A-F]+"},
          {"regex-i", "(error|warning)_\\w+"}};
}

search::Query make_query(const QueryLine& ql, search::RegexEngine engine) {
  search::Query q;
  q.text = ql.text;
  q.engine = engine;
  q.match_case = ql.kind == "literal" || ql.kind == "word" || ql.kind == "regex";
  q.whole_word = ql.kind == "word";
  q.regex = ql.kind.starts_with("regex");
  return q;
}

// Vectorscan over the distinct texts: lines where a match ends, and the median time.
void vectorscan_line(const QueryLine& ql, const search::Query& q, const search::Corpus& index, int rounds) {
  unsigned flags = HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_MULTILINE;
  if (!q.match_case) flags |= HS_FLAG_CASELESS;
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(q.text.c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    std::printf("vectorscan %s %s: refused: %s\n", ql.kind.c_str(), ql.text.c_str(), error ? error->message : "?");
    hs_free_compile_error(error);
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  struct Lines {
    const char* text;
    std::size_t size;
    std::size_t counted_to;  // the end of the last line counted
    std::uint64_t lines;
  };
  std::vector<double> times;
  std::uint64_t lines = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t = Clock::now();
    lines = 0;
    std::vector<std::uint8_t> done(index.distinct(), 0);
    for (std::size_t i = 0; i < index.size(); ++i) {
      const std::uint32_t d = index.text_of(i);
      if (done[d] || index.binary(d)) continue;
      done[d] = 1;
      const std::string_view text = index.file(i).text;
      Lines l{text.data(), text.size(), 0, 0};
      hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch,
              [](unsigned, unsigned long long, unsigned long long to, unsigned, void* ctx) -> int {
                auto* c = static_cast<Lines*>(ctx);
                if (to < c->counted_to) return 0;
                const void* nl = std::memchr(c->text + to, '\n', c->size - to);
                c->counted_to = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - c->text) + 1 : c->size + 1;
                ++c->lines;
                return 0;
              },
              &l);
      lines += l.lines;
    }
    times.push_back(ms_since(t));
  }
  std::printf("vectorscan %s %s: %llu lines where a match ends; %.1f ms\n", ql.kind.c_str(), ql.text.c_str(),
              static_cast<unsigned long long>(lines), bench::median(times));
  hs_free_scratch(scratch);
  hs_free_database(db);
}

}  // namespace

int main() {
  const char* corpus_dir = std::getenv("VANTREL_SEARCH_CORPUS");
  const fs::path root = corpus_dir ? fs::path(corpus_dir) : fs::path("/usr/include");
  const std::size_t cap = corpus_dir ? ~std::size_t{0} : std::size_t{100} << 20;
  const int rounds = std::getenv("VANTREL_SEARCH_ROUNDS") ? std::atoi(std::getenv("VANTREL_SEARCH_ROUNDS")) : 7;
  const bool re2 = std::getenv("VANTREL_SEARCH_ENGINE") && std::string(std::getenv("VANTREL_SEARCH_ENGINE")) == "re2";
  const auto engine = re2 ? search::RegexEngine::re2 : search::RegexEngine::pcre2;

  Loaded corpus = load(root, cap);
  if (corpus.files.empty()) {
    std::fprintf(stderr, "no files under %s\n", root.c_str());
    return 1;
  }
  // The same files for rg, in memory-backed storage so that neither side reads a disk.
  const fs::path copy = fs::path("/dev/shm") / ("vantrel_search_bench_" + std::to_string(::getpid()));
  for (const auto& [path, text] : corpus.files) {
    fs::create_directories((copy / path).parent_path());
    std::ofstream(copy / path, std::ios::binary) << text;
  }
  std::vector<search::Corpus::File> views;
  for (const auto& [path, text] : corpus.files) views.push_back({path, text});
  const auto t_corpus = Clock::now();
  const search::Corpus index(views);
  const double corpus_ms = ms_since(t_corpus);
  std::printf("corpus: %zu files, %.1f MiB from %s (%zu identical to an earlier one); made in %.1f ms; engine %s; %d rounds\n",
              corpus.files.size(), static_cast<double>(corpus.bytes) / (1 << 20), root.c_str(), index.shared_files(),
              corpus_ms, re2 ? "re2" : "pcre2", rounds);

  std::vector<double> first_batches;  // ms from a search's start to its first batch with results
  for (const QueryLine& ql : queries()) {
    const search::Query q = make_query(ql, engine);
    auto searcher = search::Searcher::make(q);
    if (!searcher) {
      std::printf("query %s %s: %s\n", ql.kind.c_str(), ql.text.c_str(), searcher.error().c_str());
      continue;
    }
    std::vector<std::string> rg = {"rg", "--no-config", "-j1", "-uuu", "-c"};
    if (!q.regex) rg.push_back("-F");
    rg.push_back(q.match_case ? "-s" : "-i");
    if (q.whole_word) rg.push_back("-w");
    rg.insert(rg.end(), {"-e", q.text, copy.string()});
    std::vector<double> ours, theirs;
    search::Counts counts;
    bool failed = false;
    for (int r = 0; r < rounds && !failed; ++r) {
      TaskControl control;
      const auto t = Clock::now();
      std::optional<double> first;
      auto result = searcher->run(index, control, [&](search::Batch&& b) {
        if (!first && !b.hits.empty()) first = ms_since(t);
      });
      ours.push_back(ms_since(t));
      if (first) first_batches.push_back(*first);
      if (!result) {
        std::printf("query %s %s: %s\n", ql.kind.c_str(), ql.text.c_str(), result.error().c_str());
        failed = true;
        break;
      }
      counts = *result;
      theirs.push_back(time_rg(rg));
    }
    if (failed) continue;
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("query %s %s: %llu matches, %llu lines, %llu files; %.1f ms; rg %.1f ms; ratio %.2f\n", ql.kind.c_str(),
                ql.text.c_str(), static_cast<unsigned long long>(counts.matches),
                static_cast<unsigned long long>(counts.lines), static_cast<unsigned long long>(counts.files), a, b, b > 0 ? a / b : 0);
    std::fflush(stdout);
    if (q.regex && std::getenv("VANTREL_SEARCH_VECTORSCAN")) vectorscan_line(ql, q, index, rounds);
  }
  fs::remove_all(copy);
  if (!first_batches.empty())
    std::printf("first results: a batch with results %.2f ms after the start (median), %.2f ms at worst\n",
                bench::median(first_batches), *std::max_element(first_batches.begin(), first_batches.end()));

  // A stop asked while a search runs over 256 MiB of distinct text (the open's largest budget):
  // how long until the search returns.
  if (!std::getenv("VANTREL_SEARCH_NO_CANCEL")) {
    std::vector<std::string> big;
    std::size_t total = 0;
    for (int copy_no = 0; total < (std::size_t{256} << 20); ++copy_no) {
      for (const auto& [path, text] : corpus.files) {
        if (total >= (std::size_t{256} << 20)) break;
        big.push_back(std::to_string(copy_no) + text);  // distinct, so none is searched once for many
        total += big.back().size();
      }
    }
    std::vector<search::Corpus::File> big_views;
    for (std::size_t i = 0; i < big.size(); ++i) big_views.push_back({corpus.files[i % corpus.files.size()].first, big[i]});
    const search::Corpus big_index(big_views);
    std::vector<double> latencies;
    for (const char* pattern : {"\\w+\\s*\\(", "e"}) {
      search::Query q;
      q.text = pattern;
      q.regex = true;
      q.engine = engine;
      auto searcher = search::Searcher::make(q);
      for (int r = 0; r < 5; ++r) {
        TaskControl control;
        Clock::time_point returned;
        std::thread worker([&] {
          (void)searcher->run(big_index, control, [](search::Batch&&) {});
          returned = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 20 * r));
        const auto asked = Clock::now();
        control.cancel();
        worker.join();
        latencies.push_back(std::chrono::duration<double, std::milli>(returned - asked).count());
      }
    }
    std::printf("cancel: 256 MiB of distinct text, stop asked mid-search: median %.2f ms, worst %.2f ms (%zu stops)\n",
                bench::median(latencies), *std::max_element(latencies.begin(), latencies.end()), latencies.size());
  }
  return 0;
}
