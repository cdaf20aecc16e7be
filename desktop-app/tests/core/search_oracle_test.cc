// The search's counts against the command-line search tool's on a fixture of tricky texts: the
// matches, lines and files it reports must be the tool's, query by query.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel_desktop/core/search.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::desktop;

// Turns the fixture's escapes into bytes: \n, \r, \t, and \x, which must be followed by two hex
// digits, so a\x00b is three bytes with a NUL in the middle. A backslash before another character
// gives that character, and one at the very end stays as it is.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

struct Case {
  std::string kind, text;
};

// Runs the tool with `flags` and the pattern on `dir`; the sum of its per-file counts, and how
// many files it named.
std::pair<std::uint64_t, std::uint64_t> tool_counts(const fs::path& dir, const std::string& flags, const std::string& pattern) {
  // The pattern goes through a file, so it needs no quoting for the shell. The file lies beside
  // the searched folder, not in it, or its own text would be counted.
  const fs::path pattern_file = dir.parent_path() / "pattern.txt";
  std::ofstream(pattern_file, std::ios::binary) << pattern;
  // The flags keep the machine's settings out of the counts: no user configuration is read, and
  // -uuu turns off ignore files and the skipping of hidden and binary files.
  const std::string cmd = "rg --no-config -j1 -uuu " + flags + " -f '" + pattern_file.string() + "' '" + dir.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {~0ull, ~0ull};
  std::uint64_t sum = 0, files = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    // The count stands after the last colon, as the path before it may hold colons too: dir/a:b:12
    // gives 12. Files without a match are not printed, so the number of lines is the number of
    // files with one.
    const auto colon = l.rfind(':');
    if (colon == std::string::npos) continue;
    sum += std::stoull(l.substr(colon + 1));
    ++files;
  }
  pclose(p);
  return {sum, files};
}

TEST(SearchOracle, CountsAsTheToolCounts) {
  ASSERT_EQ(std::system("rg --version > /dev/null 2>&1"), 0) << "ripgrep is needed (scripts/setup.sh installs it)";
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/desktop-app/tests/core/data/search_oracle.txt");
  ASSERT_TRUE(in);
  const fs::path root = fs::temp_directory_path() / ("vantrel_search_oracle_" + std::to_string(::getpid()));
  const fs::path dir = root / "files";
  fs::create_directories(dir);
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string tag, a, b;
    std::getline(fields, tag, '\t');
    std::getline(fields, a, '\t');
    std::getline(fields, b);
    if (tag == "file") {
      files.emplace_back(a, unescape(b));
      std::ofstream(dir / a, std::ios::binary) << files.back().second;
    } else if (tag == "query") {
      cases.push_back({a, b});
    }
  }
  ASSERT_FALSE(cases.empty());
  std::vector<search::Corpus::File> views;
  for (const auto& [path, text] : files) views.push_back({path, text});
  const search::Corpus corpus(views);
  EXPECT_EQ(corpus.shared_files(), 1u);

  for (const search::RegexEngine engine : {search::RegexEngine::pcre2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind + " " + c.text);
      search::Query q;
      // Unlike the file texts, the query is not unescaped, so a \t in a regex reaches both engines
      // as written.
      q.text = c.text;
      q.engine = engine;
      // Kinds other than these three ignore case; a longer one that starts with "regex" is still a
      // regex.
      q.match_case = c.kind == "literal" || c.kind == "word" || c.kind == "regex";
      q.whole_word = c.kind == "word";
      q.regex = c.kind.starts_with("regex");
      std::string flags = q.regex ? "" : "-F ";
      flags += q.match_case ? "-s " : "-i ";
      if (q.whole_word) flags += "-w ";
      auto searcher = search::Searcher::make(q);
      ASSERT_TRUE(searcher) << searcher.error();
      TaskControl control;
      std::uint64_t batches_matches = 0;
      // Each batch overwrites the number, so what remains is the last batch's, which must already
      // be the full total.
      auto counts = searcher->run(corpus, control, [&](search::Batch&& b) { batches_matches = b.counts.matches; });
      ASSERT_TRUE(counts) << counts.error();
      EXPECT_EQ(batches_matches, counts->matches);
      // Two runs, since the tool counts either matches or matching lines: for the query foo, a
      // line "foo foo" is 2 with --count-matches and 1 with -c.
      const auto [matches, files_m] = tool_counts(dir, flags + "--count-matches", c.text);
      const auto [lines, files_l] = tool_counts(dir, flags + "-c", c.text);
      EXPECT_EQ(counts->matches, matches);
      EXPECT_EQ(counts->lines, lines);
      EXPECT_EQ(counts->files, files_l);
    }
  }
  fs::remove_all(root);
}

}  // namespace
