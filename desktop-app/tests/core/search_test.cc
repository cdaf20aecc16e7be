// The search engine's behaviour beyond the counts: which paths the globs pass, binary files,
// texts shared by several paths, the display limit, a stop, refused patterns, and the bytes a line
// must hold for a pattern to match in it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "vantrel_desktop/core/search.h"
#include "../../src/core/search_finders.h"

namespace {

using namespace vantrel::desktop;

struct Collected {
  std::vector<search::Hit> hits;
  std::vector<std::vector<search::Range>> ranges;
  std::size_t batches = 0;
  bool done = false;
  search::Counts last;
};

Collected run(const search::Corpus& corpus, const search::Query& q, TaskControl* control = nullptr) {
  auto s = search::Searcher::make(q);
  EXPECT_TRUE(s) << s.error();
  Collected c;
  TaskControl own;
  auto counts = s->run(corpus, control ? *control : own, [&](search::Batch&& b) {
    ++c.batches;
    c.done = b.done;
    c.last = b.counts;
    for (const auto& h : b.hits) {
      c.hits.push_back(h);
      c.ranges.emplace_back(b.ranges.begin() + h.first_range, b.ranges.begin() + h.first_range + h.range_count);
    }
  });
  EXPECT_TRUE(counts);
  return c;
}

TEST(SearchGlobs, PassTheListedPaths) {
  struct Row {
    const char* globs;
    const char* path;
    bool passes;
  } rows[] = {
      {"", "src/a.c", true},
      {"*.c", "src/deep/a.c", true},
      {"*.c", "src/a.h", false},
      {"*.c, *.h", "a.h", true},
      {"src/**", "src/x/y/z.txt", true},
      {"src/**", "lib/src.txt", false},
      {"src", "src/a.c", true},  // a folder takes everything under it
      {"!tests/**", "tests/a_test.cc", false},
      {"!tests/**", "src/a.cc", true},
      {"*.cc, !tests/**", "tests/a.cc", false},
      {"*.cc, !tests/**", "src/a.cc", true},
      {"**/b/*.c", "a/b/c.c", true},
      {"**/b/*.c", "b/c.c", true},
      {"a/*.c", "a/b/c.c", false},
      {"?.c", "x.c", true},
      {"?.c", "xy.c", false},
      {" *.md ,  ", "README.md", true},
  };
  for (const Row& r : rows) EXPECT_EQ(search::path_matches(r.globs, r.path), r.passes) << r.globs << " | " << r.path;
}

TEST(SearchRun, BinaryFilesAreSkippedAndCounted) {
  std::string binary = "foo\n";
  binary += '\0';
  std::string late(9000, 'x');  // a NUL past the first 8 KiB: searched as text
  late += "\nfoo";
  late += '\0';
  std::vector<search::Corpus::File> files = {{"a.bin", binary}, {"b.txt", "foo\n"}, {"c.txt", late}};
  const search::Corpus corpus(files);
  search::Query q;
  q.text = "foo";
  const Collected c = run(corpus, q);
  EXPECT_TRUE(c.done);
  EXPECT_EQ(c.last.binary_skipped, 1u);
  EXPECT_EQ(c.last.files, 2u);
  EXPECT_EQ(c.last.matches, 2u);
  // An excluded binary file is not counted as skipped.
  q.paths = "*.txt";
  EXPECT_EQ(run(corpus, q).last.binary_skipped, 0u);
}

TEST(SearchRun, SharedTextIsGivenToEveryPathInListOrder) {
  const std::string shared = "one foo\ntwo\nthree foo foo\n";
  const std::string copy = shared;  // equal bytes elsewhere in memory
  std::vector<search::Corpus::File> files = {{"a", shared}, {"b", "foo"}, {"c", copy}, {"d", shared}};
  const search::Corpus corpus(files);
  EXPECT_EQ(corpus.distinct(), 2u);
  search::Query q;
  q.text = "FOO";  // case-blind by default
  const Collected c = run(corpus, q);
  EXPECT_EQ(c.last.matches, 10u);
  EXPECT_EQ(c.last.lines, 7u);
  EXPECT_EQ(c.last.files, 4u);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  for (const auto& h : c.hits) order.emplace_back(h.file, h.line);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 1}, {0, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 1}, {3, 3}};
  EXPECT_EQ(order, expected);
  // The line "three foo foo" with both matches marked, in the line's own offsets.
  ASSERT_EQ(c.ranges[4].size(), 2u);
  EXPECT_EQ(c.ranges[4][0].begin, 6u);
  EXPECT_EQ(c.ranges[4][1].begin, 10u);
  EXPECT_EQ(shared.substr(c.hits[4].line_begin, c.hits[4].line_end - c.hits[4].line_begin), "three foo foo");
}

TEST(SearchRun, KeepsAtMostTheDisplayLimitAndCountsTheRest) {
  std::string text;
  for (int i = 0; i < 12'000; ++i) text += "x foo\n";
  std::vector<search::Corpus::File> files = {{"a", text}, {"b", text}};
  const search::Corpus corpus(files);
  search::Query q;
  q.text = "foo";
  const Collected c = run(corpus, q);
  EXPECT_EQ(c.hits.size(), search::kMaxResultLines);
  EXPECT_EQ(c.last.lines, 24'000u);
  EXPECT_EQ(c.last.hidden_lines, 24'000u - search::kMaxResultLines);
  EXPECT_EQ(c.hits.back().line, search::kMaxResultLines);
}

TEST(SearchRun, AStopEndsTheSearchWithoutADoneBatch) {
  const std::string text(8u << 20, 'a');
  const std::string other = text + "b";
  std::vector<search::Corpus::File> files = {{"a", text}, {"b", other}};
  const search::Corpus corpus(files);
  search::Query q;
  q.text = "a";
  TaskControl control;
  control.cancel();
  const Collected c = run(corpus, q, &control);
  EXPECT_FALSE(c.done);
  EXPECT_EQ(c.last.files, 0u);
}

TEST(SearchMake, RefusedPatternsGiveTheEngineMessage) {
  search::Query q;
  q.regex = true;
  for (const char* bad : {"(abc", "a{2,1}", "[z-a]", "\\"}) {
    q.text = bad;
    auto s = search::Searcher::make(q);
    ASSERT_FALSE(s) << bad;
    EXPECT_FALSE(s.error().empty());
  }
  q.text = "(abc";
  EXPECT_EQ(search::Searcher::make(q).error(), "missing closing parenthesis at offset 4");
  // Special characters of a literal query are text.
  q.regex = false;
  q.text = "(a.c";
  std::vector<search::Corpus::File> files = {{"a", "(a.c (abc"}};
  EXPECT_EQ(run(search::Corpus(files), q).last.matches, 1u);
}

TEST(SearchRun, RunawayPatternEndsWithTheEngineMessage) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "word ";
  text += "!";
  std::vector<search::Corpus::File> files = {{"a", text}};
  const search::Corpus corpus(files);
  search::Query q;
  q.regex = true;
  // The second holds "rd", which the line has: it is matched only on the lines holding that, and
  // runs away the same.
  for (const char* pattern : {"^(\\w+\\s?)*$", "^(\\w+\\s?)*rd$"}) {
    q.text = pattern;
    auto s = search::Searcher::make(q);
    ASSERT_TRUE(s);
    TaskControl control;
    auto counts = s->run(corpus, control, [](search::Batch&&) {});
    ASSERT_FALSE(counts) << pattern;
    EXPECT_EQ(counts.error(), "match limit exceeded");
  }
}

// The bytes a line must hold for a pattern to match in it: lines without them are never matched,
// so a run taken from an optional or alternative part, from a letter of a case-blind pattern, or
// from a pattern whose matches can reach past a line's end would lose matches.
// The literal finders compare two bytes of the needle a vector block at a time and then check
// candidates whole; a match must be found wherever it stands against the blocks (first byte,
// last byte, across a block's end, in the tail after the last block) and wherever `limit` cuts.
// Texts of near-misses over a tiny alphabet, against a plain scan.
TEST(SearchFinders, LiteralAndCaseBlindFindWhatAPlainScanFinds) {
  const auto fold = [](std::string t) {
    for (char& c : t) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    return t;
  };
  std::uint32_t seed = 12345;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string alphabet = "abAB_.";
  std::size_t checked = 0;
  for (const bool match_case : {true, false}) {
    for (const std::size_t n : {1u, 2u, 3u, 5u, 16u, 31u, 32u, 33u, 40u}) {
      for (int round = 0; round < 60; ++round) {
        std::string needle;
        for (std::size_t i = 0; i < n; ++i) needle += alphabet[next() % alphabet.size()];
        std::string text;
        const std::size_t size = next() % 140;
        for (std::size_t i = 0; i < size; ++i) text += alphabet[next() % alphabet.size()];
        // Plant the needle (with its case changed where the search ignores case) somewhere.
        if (size >= n && round % 3 != 0) {
          std::string planted = needle;
          if (!match_case)
            for (char& c : planted)
              c = std::isalpha(static_cast<unsigned char>(c)) && (next() & 1) ? static_cast<char>(c ^ 0x20) : c;
          text.replace(next() % (size - n + 1), n, planted);
        }
        auto finder = search::make_finder({.text = needle, .match_case = match_case});
        ASSERT_TRUE(finder) << finder.error();
        const std::string hay = match_case ? text : fold(text), want_needle = match_case ? needle : fold(needle);
        for (std::size_t from = 0; from <= text.size(); from += 1 + next() % 7) {
          for (const std::size_t limit : {text.size(), from + (text.size() - from) / 2}) {
            const std::size_t at = std::string_view(hay).substr(0, limit).find(want_needle, from);
            const auto got = (*finder)->find(text, from, limit);
            ASSERT_EQ(got.has_value(), at != std::string::npos)
                << (match_case ? "exact " : "case-blind ") << needle << " in " << text << " from " << from << " to "
                << limit;
            if (got) {
              EXPECT_EQ(got->begin, at) << needle << " in " << text;
              EXPECT_EQ(got->end, at + n);
            }
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000u);
}

TEST(SearchRequiredLiteral, TakesOnlyWhatEveryMatchHolds) {
  struct Row {
    const char* pattern;
    bool match_case;
    const char* literal;
  } rows[] = {
      {"[a-z]+_t\\b", true, "_t"},
      {"[a-z]+_t\\b", false, "_"},  // "t" also matches "T"
      {"#define\\s+\\w+\\s+0x[0-9A-F]+", true, "#define"},
      {"(error|warning)_\\w+", false, "_"},
      {"size_t|ssize", true, ""},
      {"ab?c", true, "a"},
      {"ab*cd", true, "cd"},
      {"a_t?", true, "a_"},
      {"ab+c", true, "ab"},
      {"xa{3}b", true, "xaaab"},
      {"a{2,}b", true, "ab"},
      {"(?:ab)?_t", true, "_t"},
      {"(size|ssize)_t", true, "_t"},
      {"[]_t]+xy", true, "xy"},
      {"[[:alpha:]_]+xy", true, "xy"},
      {"a\\.b.c", true, "a.b"},
      {"\\w+\\(", true, "("},
      {"ключ_t", true, "_t"},
      {"(?<=_t)ab", true, "ab"},
      // What the search does not read, or what could move a match off the literal or past the line.
      {"x(?=_t)", true, ""},
      {"(?i)foo_t", true, ""},
      {"(?:a(*ACCEPT))foo_t", true, ""},
      {"foo\\K_t", true, ""},
      {"foo_t\\z", true, ""},
      {"foo_t\\Z", true, ""},
      {"(?>foo)_t", true, ""},
      {"foo_t\\s++", true, ""},
      {"(\\w)\\1_t", true, ""},
      {"\\x41BC", true, ""},
      {"a{,3}bc", true, ""},
      {"\\Q_t|\\E", true, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(search::required_literal(r.pattern, r.match_case), r.literal) << r.pattern << (r.match_case ? "" : " (case-blind)");
}

}  // namespace
