// Markdown read into blocks and runs, against CommonMark and table examples
// (markdown_cases.txt), and link targets resolved to repository paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel_desktop/core/markdown.h"

namespace {

using namespace vantrel::desktop::markdown;

std::string runs_text(const Document& doc, std::uint32_t begin, std::uint32_t end) {
  std::string out;
  for (std::uint32_t i = begin; i < end; ++i) {
    const Run& run = doc.runs[i];
    std::string text(doc.slice(run.begin, run.end));
    if (run.style & kCode) text = "`" + text + "`";
    if (run.style & kEmphasis) text = "_" + text + "_";
    if (run.style & kStrong) text = "*" + text + "*";
    if (run.style & kStrike) text = "~" + text + "~";
    if (run.style & kImage) text = "!" + text;
    if (run.style & kLink) text = "[" + text + "](" + doc.links[run.link] + ")";
    out += text;
  }
  return out;
}

std::string describe(const Document& doc) {
  std::string out;
  for (const Block& b : doc.blocks) {
    out += std::string(b.quote_depth, '>');
    if (b.list_depth > 0) out += "L" + std::to_string(b.list_depth) + " ";
    if (b.marker_end > b.marker_begin) out += std::string(doc.slice(b.marker_begin, b.marker_end)) + " ";
    switch (b.kind) {
      case BlockKind::heading: out += "h" + std::to_string(b.level) + " " + runs_text(doc, b.runs_begin, b.runs_end); break;
      case BlockKind::paragraph: out += "p " + runs_text(doc, b.runs_begin, b.runs_end); break;
      case BlockKind::rule: out += "hr"; break;
      case BlockKind::code: {
        out += "code(" + std::string(doc.slice(b.info_begin, b.info_end)) + ") ";
        for (char c : doc.slice(b.text_begin, b.text_end)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        break;
      }
      case BlockKind::table_row: {
        out += b.header_row ? "head " : "row ";
        for (std::uint32_t c = b.cells_begin; c < b.cells_end; ++c) {
          if (c > b.cells_begin) out += "|";
          const Cell& cell = doc.cells[c];
          if (cell.align == Align::center) out += ":";
          if (cell.align == Align::right) out += ">";
          out += runs_text(doc, cell.runs_begin, cell.runs_end);
        }
        break;
      }
    }
    out += "\n";
  }
  return out;
}

TEST(Markdown, CasesReadIntoTheirBlocks) {
  std::ifstream in(std::filesystem::path(VANTREL_SOURCE_DIR) / "desktop-app/tests/core/markdown_cases.txt");
  std::string line, name, input, expected;
  bool in_expected = false;
  int cases = 0;
  auto check = [&] {
    if (name.empty()) return;
    SCOPED_TRACE(name);
    const auto doc = parse(input);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(describe(*doc), expected);
    ++cases;
  };
  while (std::getline(in, line)) {
    if (line.starts_with("=== ")) {
      check();
      name = line.substr(4);
      input.clear();
      expected.clear();
      in_expected = false;
    } else if (name.empty()) {
      continue;
    } else if (line == "---" && !in_expected) {
      in_expected = true;
    } else {
      (in_expected ? expected : input) += line + "\n";
    }
  }
  check();
  EXPECT_EQ(cases, 9);
}

TEST(Markdown, BoundsRefuseWhatIsTooBig) {
  EXPECT_FALSE(parse(std::string(kMaxBytes + 1, 'a')).has_value());
  // Deep nesting costs depth counters, not stack: 100,000 quote markers read fine.
  const auto deep = parse(std::string(100000, '>') + " deep\n");
  ASSERT_TRUE(deep.has_value());
  ASSERT_EQ(deep->blocks.size(), 1u);
  EXPECT_EQ(deep->blocks[0].quote_depth, 65535);  // saturated
  // Any bytes: NULs and invalid UTF-8 are read, not refused.
  EXPECT_TRUE(parse(std::string("a\0b\xff\xfe\n", 6)).has_value());
}

TEST(Markdown, LinksLeadToRepositoryPathsOrNowhere) {
  struct Case {
    const char* from;
    const char* target;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"README.md", "docs/guide.md", "docs/guide.md"},
      {"docs/a/b.md", "../c.md#part", "docs/c.md"},
      {"docs/b.md", "./img/x.png?raw=1", "docs/img/x.png"},
      {"docs/b.md", "/src/main.cc", "src/main.cc"},
      {"b.md", "my%20file.txt", "my file.txt"},
      {"b.md", "../../etc/passwd", std::nullopt},
      {"b.md", "https://example.com/a.md", std::nullopt},
      {"b.md", "mailto:a@b.c", std::nullopt},
      {"b.md", "//host/a.md", std::nullopt},
      {"b.md", "#section", std::nullopt},
      {"b.md", "javascript:alert(1)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(repository_path(c.from, c.target), c.path);
  }
}

}  // namespace
