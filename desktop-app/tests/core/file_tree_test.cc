// The folder tree of a listing: its order at every level, opening and closing, revealing a
// file, and listings deep or wide enough that anything quadratic or recursive would show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/core/file_tree.h"

namespace vantrel::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string_view> views(const std::vector<std::string>& paths) {
  return std::vector<std::string_view>(paths.begin(), paths.end());
}

// The rows as "  name/" (two spaces per level, a slash after folders, "+" before open ones).
std::vector<std::string> shown(FileTree& tree) {
  std::vector<std::string> out;
  for (const FileTree::Node n : tree.rows()) {
    std::string row(2 * tree.depth(n), ' ');
    if (tree.is_folder(n)) row += tree.is_open(n) ? "+" : "-";
    row += tree.name(n);
    if (tree.is_folder(n)) row += "/";
    out.push_back(row);
  }
  return out;
}

TEST(FileTree, FoldersFirstThenFilesInTheListingsOrderWithTheFirstLevelOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"empty listing", {}, {}},
      {"files only keep the listing's order", {"b.txt", "a.txt", "c"}, {"b.txt", "a.txt", "c"}},
      {"a tree walk (git's order)",
       {"README.md", "docs/a.md", "docs/guide/x.md", "src/core/b.cc", "src/main.cc", "zz.txt"},
       {"+docs/", "  -guide/", "  a.md", "+src/", "  -core/", "  main.cc", "README.md", "zz.txt"}},
      {"folders come in the order of their first file, not by name",
       {"src/main.cc", "docs/notes.md", "notes/todo.txt", "n_o_t_e_s.cc"},
       {"+src/", "  main.cc", "+docs/", "  notes.md", "+notes/", "  todo.txt", "n_o_t_e_s.cc"}},
      {"a folder that comes back after another is one folder",
       {"a/1", "b/2", "a/3", "a/sub/4", "b/sub/5", "a/sub/6"},
       {"+a/", "  -sub/", "  1", "  3", "+b/", "  -sub/", "  2"}},
      {"git's order: a folder sorts as its name and a slash",
       {"lib-x/a", "lib.txt", "lib/b", "lib0"},
       {"+lib-x/", "  a", "+lib/", "  b", "lib.txt", "lib0"}},
      {"a name that is a file and a folder, and equal paths",
       {"a", "a/b", "README", "README"},
       {"+a/", "  b", "a", "README", "README"}},
      {"empty parts are names", {"/x", "a//y"}, {"+/", "  x", "+a/", "  -/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree tree(views(c.paths));
    EXPECT_THAT(shown(tree), ElementsAreArray(c.rows));
  }
}

TEST(FileTree, EveryFileHasItsNodeAndNamesAreCopied) {
  std::vector<std::string> paths = {"src/core/b.cc", "src/main.cc", "README.md"};
  FileTree tree(views(paths));
  for (auto& p : paths) p.assign(p.size(), '#');  // the tree keeps its own names
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tree.file(tree.node_of_file(i)), i);
  EXPECT_EQ(tree.name(tree.node_of_file(0)), "b.cc");
  EXPECT_EQ(tree.node_of_file(3), FileTree::npos);
  const FileTree::Node b = tree.node_of_file(0);
  std::vector<std::string> above;
  for (const FileTree::Node f : tree.folders_above(b)) above.emplace_back(tree.name(f));
  EXPECT_THAT(above, ElementsAre("src", "core"));
  EXPECT_TRUE(tree.folders_above(tree.node_of_file(2)).empty());
  EXPECT_EQ(tree.parent(tree.node_of_file(2)), FileTree::npos);
}

TEST(FileTree, OpeningAndClosingChangeTheRows) {
  std::vector<std::string> paths = {"docs/a.md", "docs/guide/x.md", "docs/guide/deep/y.md", "top.txt"};
  FileTree tree(views(paths));
  EXPECT_THAT(shown(tree), ElementsAre("+docs/", "  -guide/", "  a.md", "top.txt"));
  const FileTree::Node guide = tree.rows()[1];
  tree.set_open(guide, true);
  EXPECT_THAT(shown(tree), ElementsAre("+docs/", "  +guide/", "    -deep/", "    x.md", "  a.md", "top.txt"));
  // Closing the outer folder hides everything in it; opening it again shows the inner folder
  // as it was left.
  const FileTree::Node docs = tree.rows()[0];
  tree.set_open(docs, false);
  EXPECT_THAT(shown(tree), ElementsAre("-docs/", "top.txt"));
  EXPECT_EQ(tree.row_of(guide), FileTree::npos);
  tree.set_open(docs, true);
  EXPECT_EQ(tree.rows().size(), 6u);
  // Files cannot be opened.
  tree.set_open(tree.node_of_file(3), true);
  EXPECT_EQ(tree.rows().size(), 6u);
  // Revealing a hidden file opens every folder above it.
  tree.set_open(docs, false);
  tree.set_open(guide, false);
  const std::size_t row = tree.reveal(tree.node_of_file(2));
  EXPECT_THAT(shown(tree),
              ElementsAre("+docs/", "  +guide/", "    +deep/", "      y.md", "    x.md", "  a.md", "top.txt"));
  EXPECT_EQ(row, 3u);
}

TEST(FileTree, WideAndDeepListings) {
  // 12,000 files in one folder: one row per file once it is open, in the listing's order.
  std::vector<std::string> wide;
  for (int i = 0; i < 12'000; ++i) wide.push_back("big/f" + std::to_string(i));
  FileTree flat(views(wide));
  ASSERT_EQ(flat.rows().size(), 12'001u);
  EXPECT_EQ(flat.name(flat.rows()[12'000]), "f11999");
  flat.set_open(flat.rows()[0], false);
  EXPECT_EQ(flat.rows().size(), 1u);

  // A chain of 1,000 folders with a file at its end and one at every level: no recursion
  // (opening it all would need a deep stack otherwise).
  std::vector<std::string> deep;
  std::string prefix;
  for (int i = 0; i < 1'000; ++i) {
    prefix += "d" + std::to_string(i) + "/";
    deep.push_back(prefix + "f" + std::to_string(i));
  }
  FileTree chain(views(deep));
  EXPECT_EQ(chain.rows().size(), 3u);  // d0/ open: d1/ closed and f0
  EXPECT_EQ(chain.reveal(chain.node_of_file(999)), 1'000u);
  EXPECT_EQ(chain.rows().size(), 2'000u);
  EXPECT_EQ(chain.depth(chain.node_of_file(999)), 1'000u);
  EXPECT_EQ(chain.folders_above(chain.node_of_file(999)).size(), 1'000u);
  // The same chain listed backwards (the files of the deepest folders first).
  std::vector<std::string> backwards(deep.rbegin(), deep.rend());
  FileTree reversed(views(backwards));
  reversed.reveal(reversed.node_of_file(0));
  const std::vector<FileTree::Node>& rows = reversed.rows();
  ASSERT_EQ(rows.size(), 2'000u);
  EXPECT_EQ(reversed.name(rows[999]), "d999");
  EXPECT_EQ(reversed.name(rows[1'000]), "f999");
  EXPECT_EQ(reversed.name(rows[1'999]), "f0");
}

}  // namespace
}  // namespace vantrel::desktop
