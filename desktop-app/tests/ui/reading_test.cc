// The reading aids: case folding and find, the path filter's order, names on one line, and the
// file text's gutter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/path_filter.h"
#include "vantrel_desktop/ui/text_search.h"
#include "vantrel_desktop/ui/text_view.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop::ui {
namespace {

using ::testing::ElementsAre;

TEST(FindAll, CountsNonOverlappingMatchesWithAndWithoutCase) {
  struct Case {
    std::string text, needle;
    bool ignore_case;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"Foo foo FOO", "foo", false, {4}},
      {"Foo foo FOO", "foo", true, {0, 4, 8}},
      {"aaaa", "aa", false, {0, 2}},  // each match starts after the previous one ends
      {"Привет, ПРИВЕТ, Ёж ёж", "привет", true, {0, 14}},
      {"Ёж ёж", "ёж", true, {0, 5}},
      {"abc", "", true, {}},
      {"ab", "abc", true, {}},
      {std::string("a\0b a\0b", 7), std::string("\0b", 2), false, {1, 5}},
      {"\xff\xfeX \xff\xfex", "\xff\xfex", true, {0, 4}},  // invalid bytes stay as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    std::string text = c.text, needle = c.needle;
    if (c.ignore_case) {
      fold_case(c.text, text);
      fold_case(c.needle, needle);
      EXPECT_EQ(text.size(), c.text.size());
    }
    EXPECT_EQ(find_all(text, needle), c.expected);
  }
}

std::vector<std::string> filtered(const std::vector<std::string_view>& paths, std::string_view query) {
  std::vector<std::string> out;
  for (const PathMatch& m : filter_paths(paths, query)) out.emplace_back(paths[m.index]);
  return out;
}

TEST(PathFilter, BestMatchesFirstAndTheListOrderWhenEmpty) {
  const std::vector<std::string_view> paths = {
      "src/main.cc", "docs/README.md", "readme/notes.txt", "README.md", "tools/r_e_a_d_m_e.sh", "Makefile",
  };
  EXPECT_THAT(filtered(paths, ""), ElementsAre("src/main.cc", "docs/README.md", "readme/notes.txt", "README.md",
                                               "tools/r_e_a_d_m_e.sh", "Makefile"));
  // In the file name before in a folder, then letters scattered; shorter before longer.
  EXPECT_THAT(filtered(paths, "readme"),
              ElementsAre("README.md", "docs/README.md", "readme/notes.txt", "tools/r_e_a_d_m_e.sh"));
  EXPECT_THAT(filtered(paths, "mk"), ElementsAre("Makefile"));
  EXPECT_THAT(filtered(paths, "zz"), ElementsAre());
  // Cyrillic is matched without regard to case, by whole characters.
  EXPECT_THAT(filtered({"docs/Заметки.md", "docs/план.md"}, "ЗАМ"), ElementsAre("docs/Заметки.md"));
}

TEST(PathFilter, MarksTheMatchedBytes) {
  const std::vector<std::string_view> paths = {"a/xbyc", "a/bc"};
  const std::vector<PathMatch> matches = filter_paths(paths, "bc");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].index, 1u);
  EXPECT_THAT(matches[0].positions, ElementsAre(2, 3));
  EXPECT_THAT(matches[1].positions, ElementsAre(3, 5));
}

// Paths long enough that a match runs across the 64-byte pieces the filter reads them in.
TEST(PathFilter, LongPathsMatchAcrossTheirWholeLength) {
  const std::string gap62(62, 'a'), gap63(63, 'a');
  const std::vector<std::string> owned = {
      "b" + gap62 + "c",                                         // 64 bytes, the last one matched
      "b" + gap63 + "c",                                         // 65 bytes
      "dir/" + std::string(58, 'x') + "b" + std::string(70, 'y') + "c.txt",
      "B" + gap62,                                               // no "c"
  };
  const std::vector<std::string_view> paths(owned.begin(), owned.end());
  const std::vector<PathMatch> matches = filter_paths(paths, "bc");
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].index, 0u);
  EXPECT_THAT(matches[0].positions, ElementsAre(0, 63));
  EXPECT_EQ(matches[1].index, 1u);
  EXPECT_THAT(matches[1].positions, ElementsAre(0, 64));
  EXPECT_EQ(matches[2].index, 2u);
  EXPECT_THAT(matches[2].positions, ElementsAre(62, 133));
}

// Where a query occurs whole: in the file name before the folders, and only inside the path
// itself (the paths lie back to back in the filter's memory, so the bytes after a path belong
// to the next one).
TEST(PathFilter, WholeMatchesLieInsideTheirPath) {
  const std::string long_folder(61, 'x');
  struct Row {
    std::vector<std::string> paths;
    std::string query;
    std::vector<std::size_t> positions;  // of the one match, in path 0
  };
  const Row rows[] = {
      {{"ab/xab"}, "ab", {4, 5}},                    // in the folder and the name: the name's
      {{"ab/xb"}, "ab", {0, 1}},                     // in the folder only
      {{"a/ba", "bq"}, "ab", {0, 2}},                // "a" + the next path's "b" is no whole match
      {{"a/bA", "Bq"}, "ab", {0, 2}},                // the same, folded
      {{long_folder + "/ab"}, "ab", {62, 63}},       // 64 bytes, matched at its end
      {{long_folder + "a/ab"}, "ab", {63, 64}},      // 65 bytes
      {{"ab/x/ab/ab"}, "ab", {8, 9}},                // the name's occurrence, not a later folder's
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.paths[0] + " / " + row.query);
    const std::vector<std::string_view> paths(row.paths.begin(), row.paths.end());
    PathFilter filter(paths);
    const std::vector<PathMatch> matches = filter.filter(row.query);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].index, 0u);
    EXPECT_EQ(matches[0].positions, row.positions);
  }
}

// Keystroke after keystroke, one PathFilter gives what filtering the list afresh gives: order
// and marked letters, whether the marks come with the matches or are asked for each row.
TEST(PathFilter, KeystrokesGiveTheResultsOfAFreshFilter) {
  std::vector<std::string> owned;
  const char* const folders[] = {"src/", "src/ui/", "docs/", "Тесты/", "third_party/", ""};
  const char* const names[] = {"main.cc", "Makefile", "README.md", "заметки.txt", "mod_file.h", "bad\xC3" "a.txt"};
  for (int i = 0; i < 240; ++i) {
    std::string path = folders[i % 6];
    if (i % 7 == 0) path += std::string(40 + i % 50, 'm') + "/";  // past the first 64 bytes
    path += names[(i / 6) % 6];
    owned.push_back(std::to_string(i % 5) + path);
  }
  const std::vector<std::string_view> paths(owned.begin(), owned.end());
  // Typed letter by letter, then a deletion, a replaced query, Cyrillic and a pasted long one.
  const std::vector<std::string> typed = {"m", "ma", "mak", "make", "mak", "ma", "md", "mdf", "ЗАМ", "зам",
                                          "s", "sm", "smm", "smmmmmmf", "smmmmmmfh", "a", "a.", ""};
  PathFilter filter(paths);
  bool lazy = false;
  for (const std::string& query : typed) {
    SCOPED_TRACE(query);
    lazy = !lazy;
    const std::vector<PathMatch> fresh = filter_paths(paths, query);
    ASSERT_FALSE(fresh.empty());  // every query here matches some paths
    std::vector<PathMatch> got =
        filter.filter(query, lazy ? PathFilter::Marks::on_request : PathFilter::Marks::every_match);
    ASSERT_EQ(got.size(), fresh.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].index, fresh[k].index) << k;
      if (lazy) {
        EXPECT_THAT(got[k].positions, ::testing::IsEmpty());
        got[k].positions = filter.marks(got[k].index);
      }
      EXPECT_EQ(got[k].positions, fresh[k].positions) << k;
    }
  }
  EXPECT_THAT(filter.marks(0), ::testing::IsEmpty());  // after the empty query
}

// A list that shows a few rows of many matches orders only what it asks for: rows asked in any
// order (a jump to the end, the middle, then at random, or one after another as when scrolling)
// are those of the full order. The big list is 30 copies of a small one whose paths all differ
// in length, so its order is known from the small list's: each row of it, copy after copy (equal
// paths keep the list's order). With a path of 128 KiB in the list, the order is found another
// way (the sort keys would not fit in 64 bits), with the same result.
TEST(PathFilter, RowsAskedInAnyOrderAreThoseOfTheFullOrder) {
  for (const bool long_path : {false, true}) {
    SCOPED_TRACE(long_path ? "with a path of 128 KiB" : "short paths");
    constexpr std::size_t kCopies = 30;
    std::vector<std::string> small;
    for (std::size_t k = 0; k < 120; ++k)  // 37 and 120 share no factor: every folder length once
      small.push_back(std::string(1 + k * 37 % 120, 'a') + "/b" + std::to_string(k % 10) + ".c");
    if (long_path) small.push_back(std::string(128 * 1024, 'a') + "/b1.c");
    const std::size_t per_copy = small.size();
    std::vector<std::string> big;
    for (std::size_t copy = 0; copy < kCopies; ++copy) big.insert(big.end(), small.begin(), small.end());
    const std::vector<std::string_view> small_paths(small.begin(), small.end()), big_paths(big.begin(), big.end());
    std::mt19937 random(5);
    for (const char* query : {"a", "b1", "ab", "ac", "a/b", "zz"}) {
      SCOPED_TRACE(query);
      const std::vector<PathMatch> order = filter_paths(small_paths, query);
      const std::size_t count = order.size() * kCopies;
      std::vector<std::size_t> jumps;
      if (count != 0) jumps.push_back(count - 1);
      jumps.push_back(count / 2);
      std::vector<std::size_t> shuffled(count);
      std::iota(shuffled.begin(), shuffled.end(), 0);
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      std::vector<std::size_t> in_turn(count);
      std::iota(in_turn.begin(), in_turn.end(), 0);
      for (const auto* rows : {&in_turn, &shuffled}) {
        PathFilter filter(big_paths);
        ASSERT_EQ(filter.select(query), count);
        std::vector<std::size_t> asked = rows == &shuffled ? jumps : std::vector<std::size_t>{};
        asked.insert(asked.end(), rows->begin(), rows->end());
        for (std::size_t k : asked) {
          if (k >= count) continue;
          const PathMatch& expected = order[k / kCopies];
          const std::size_t index = filter.at(k);
          ASSERT_EQ(index, expected.index + k % kCopies * per_copy) << k;
          ASSERT_EQ(filter.marks(index), expected.positions) << k;
        }
        EXPECT_EQ(filter.at(count), std::string_view::npos);
      }
    }
  }
}

TEST(OneLine, ControlAndInvisibleCharactersBecomeMarks) {
  const std::map<std::string, std::string> cases = {
      {"plain/path.txt", "plain/path.txt"},
      {"a\nREADME.md", "a\u240AREADME.md"},
      {"tab\there\r", "tab\u2409here\u240D"},
      {"del\x7f", "del\u2421"},
      {"c1\u0085x", "c1<0085>x"},
      {"zero\u200Bwidth", "zero<200B>width"},
      {"rtl\u202Eexe.txt", "rtl<202E>exe.txt"},
      {"word\u2060joiner\uFEFF", "word<2060>joiner<FEFF>"},
      {"Привет → мир", "Привет → мир"},
      {"bad\xff", "bad\xff"},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(one_line(name), shown);
    EXPECT_EQ(needs_marks(name), name != shown);
  }
}

// The gutter numbers the first row of each line only: glyphs left of the text start on those rows.
TEST(FileText, LineNumbersOnTheFirstRowOfEachLine) {
  testkit::ViewHarness h(ImVec2(400.0f, 400.0f), false);
  const std::string text = "short\n" + std::string(120, 'x') + "\n\nend";
  const auto drawn = testkit::draw_file_text(h, text, FileTextMarks{}, ImVec2(300, 380));
  const FileTextLayout& layout = drawn.layout;
  const float digit = face(Face::mono)->GetCharAdvance('0');
  const float text_x = layout.min.x + 3 * digit;  // one digit and two of gap
  std::map<int, int> gutter_glyphs, text_rows;    // by row top, rounded
  for (const ImDrawVert& v : drawn.glyphs) {
    const int row = static_cast<int>((v.pos.y - layout.min.y) / face(Face::mono)->FontSize);
    (v.pos.x < text_x ? gutter_glyphs : text_rows)[row] += 1;
  }
  // Rows: "short", the long line over several rows, the empty line, "end".
  ASSERT_GE(text_rows.size(), 4u);
  const int long_rows = static_cast<int>(text_rows.size()) - 2;
  ASSERT_GE(long_rows, 2);
  std::vector<int> numbered;
  for (const auto& [row, count] : gutter_glyphs) numbered.push_back(row);
  EXPECT_THAT(numbered, ElementsAre(0, 1, 1 + long_rows, 2 + long_rows));
}

}  // namespace
}  // namespace vantrel::desktop::ui
