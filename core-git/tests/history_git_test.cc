// The history reader against git itself: the commit list, every commit's numstat against its
// first parent, renames and the hunks of every changed file, compared with git's own output on
// three histories: a hand-made one of renames, merges and binary files, the generated history of
// the benchmark's fixture script, and this project's own repository when the test runs in a
// clone of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel_core_git/commit_changes.h"
#include "vantrel_core_git/history.h"
#include "vantrel_core_git/history_walk.h"
#include "vantrel_testkit/git_fixture.h"
#include "vantrel_testkit/seal.h"
#include "vantrel_testkit/table_source.h"

namespace vantrel::git::history {
namespace {

namespace fs = std::filesystem;
using testkit::run_git;

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-history-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string git_out(const std::string& dir, const std::vector<std::string>& args) {
  auto out = run_git(dir, args);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : std::string();
}

// A sealed history, opened as the application opens it.
struct Opened {
  testkit::SealedGitRepo sealed;
  testkit::TableSource source;
  crypto::Dek dek;
  explicit Opened(testkit::SealedGitRepo s)
      : sealed(std::move(s)), dek(testkit::open_dek(sealed.keys)) {
    for (auto& [key, bytes] : sealed.sealed) source.objects.emplace(key, bytes);
  }
};

std::vector<std::shared_ptr<const Commit>> walk_all(HistoryReader& reader, const Oid& head) {
  HistoryWalk walk(reader, head);
  std::vector<WalkRow> rows;
  while (walk.step(100, rows)) {
  }
  std::vector<std::shared_ptr<const Commit>> out;
  for (const auto& r : rows) {
    EXPECT_EQ(r.kind, WalkRow::Kind::Commit) << r.id.hex() << " " << r.error.text();
    if (r.commit) out.push_back(r.commit);
  }
  return out;
}

std::string our_numstat(Opened& o) {
  HistoryReader reader(o.source, o.dek);
  std::string out;
  for (const auto& c : walk_all(reader, o.sealed.head)) {
    auto r = append_numstat(reader, *c, out);
    EXPECT_TRUE(r) << c->id.hex() << ": " << (r ? "" : r.error().text());
  }
  return out;
}

// `git log -M --name-status` rows, as this reader words them.
std::string our_name_status(Opened& o) {
  HistoryReader reader(o.source, o.dek);
  std::string out;
  for (const auto& c : walk_all(reader, o.sealed.head)) {
    out += "commit " + c->id.hex() + "\n";
    auto files = commit_changes(reader, *c);
    EXPECT_TRUE(files);
    if (!files || files->empty()) continue;
    out += "\n";
    for (const auto& f : *files) {
      if (f.change.status == 'R') {
        char score[8];
        std::snprintf(score, sizeof score, "R%03d", f.change.similarity);
        out += std::string(score) + "\t" + quote_path(f.change.old_path) + "\t" + quote_path(f.change.new_path) + "\n";
      } else {
        out += std::string(1, f.change.status) + "\t" + quote_path(f.change.path()) + "\n";
      }
    }
  }
  return out;
}

// The hunks of every text file of every commit (against its first parent) as `git diff` prints
// them, without git's file headers and with the function context after "@@ ... @@" cut.
std::string our_hunks(Opened& o, std::vector<std::pair<std::string, std::string>>& pairs) {
  HistoryReader reader(o.source, o.dek);
  std::string out;
  for (const auto& c : walk_all(reader, o.sealed.head)) {
    std::string base = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";  // the empty tree
    if (!c->parents.empty()) base = c->parents.front().hex();
    pairs.emplace_back(base, c->id.hex());
    auto files = commit_changes(reader, *c, TreeDiffOptions{.renames = false});
    EXPECT_TRUE(files);
    if (!files) continue;
    for (const auto& f : *files) {
      auto d = file_diff(reader, f.change);
      EXPECT_TRUE(d);
      if (!d || d->binary) continue;
      for (const auto& h : d->hunks) {
        out += h.header() + "\n";
        for (const auto& l : h.lines) {
          out += l.origin + l.text + "\n";
          if (l.no_newline) out += "\\ No newline at end of file\n";
        }
      }
    }
  }
  return out;
}

std::string git_hunks(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [base, commit] : pairs) {
    std::istringstream in(git_out(dir, {"diff", "--no-renames", "--no-ext-diff", "--no-color", "-U3", base, commit}));
    std::string line;
    bool in_hunk = false;
    while (std::getline(in, line)) {
      if (line.starts_with("diff --git ")) in_hunk = false;
      if (line.starts_with("@@ ")) {
        in_hunk = true;
        line = line.substr(0, line.find(" @@", 3) + 3);
      }
      if (in_hunk) out += line + "\n";
    }
  }
  return out;
}

void expect_same_as_git(const std::string& dir, bool with_hunks) {
  auto sealed = testkit::seal_git_history(dir);
  ASSERT_TRUE(sealed) << sealed.error();
  const std::string head = sealed->head.hex();
  Opened o(std::move(*sealed));

  EXPECT_EQ(our_numstat(o),
            git_out(dir, {"log", "--numstat", "--no-renames", "--diff-merges=first-parent", "--format=commit %H", head}));
  EXPECT_EQ(our_name_status(o),
            git_out(dir, {"log", "-M", "--name-status", "--diff-merges=first-parent", "--format=commit %H", head}));
  if (with_hunks) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string ours = our_hunks(o, pairs);
    EXPECT_EQ(ours, git_hunks(dir, pairs));
  }
}

void write(const std::string& dir, const std::string& rel, std::string_view content) {
  const fs::path p = fs::path(dir) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string lines(int from, int to, std::string_view word = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(word) + " " + std::to_string(i) + "\n";
  return s;
}

TEST(HistoryAgainstGit, HandMadeRenamesMergesAndBinaryFiles) {
  TempDir t;
  const std::string& d = t.path;
  git_out(d, {"init", "-q", "-b", "main"});
  auto commit = [&](const std::string& msg) {
    git_out(d, {"add", "-A"});
    git_out(d, {"commit", "-q", "--allow-empty", "-m", msg});
  };
  write(d, "a.txt", lines(1, 40));
  write(d, "b.txt", lines(1, 30, "bee"));
  write(d, "dir/c.c", "int main() {\n  return 0;\n}\n");
  write(d, "bin/one.bin", std::string("\x01\x02\0\x03", 4));
  write(d, "no-newline.txt", "first\nlast without");
  write(d, "empty", "");
  write(d, "name with \"quotes\"\t.txt", "q\n");
  write(d, "ünï.txt", "u\n");
  commit("root");
  // An exact rename, an edited rename, a binary change, an edit at the end without newline.
  fs::create_directories(fs::path(d) / "moved");
  fs::create_directories(fs::path(d) / "renamed");
  fs::rename(fs::path(d) / "b.txt", fs::path(d) / "moved/b.txt");
  fs::rename(fs::path(d) / "a.txt", fs::path(d) / "renamed/a2.txt");
  write(d, "renamed/a2.txt", lines(1, 35) + "changed\n");
  write(d, "bin/one.bin", std::string("\x01\x02\0\x04\x05", 5));
  write(d, "no-newline.txt", "first\nlast without, edited");
  commit("renames");
  // A branch merged with a second parent; the mainline changes other files meanwhile.
  git_out(d, {"checkout", "-q", "-b", "side"});
  write(d, "side.txt", "from the side\n");
  write(d, "dir/c.c", "int main() {\n  int x = 1;\n  return x;\n}\n");
  commit("side work");
  git_out(d, {"checkout", "-q", "main"});
  write(d, "main.txt", "from main\n");
  commit("main work");
  git_out(d, {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  // A file becomes a folder, a file becomes a symbolic link, a mode change, a deletion.
  fs::remove(fs::path(d) / "main.txt");
  write(d, "main.txt/inside", "now a folder\n");
  fs::remove(fs::path(d) / "side.txt");
  fs::create_symlink("moved/b.txt", fs::path(d) / "side.txt");
  ::chmod((fs::path(d) / "dir/c.c").c_str(), 0755);
  fs::remove(fs::path(d) / "empty");
  commit("shapes");
  // Indentation the indent heuristic moves, and a file that stops being binary.
  write(d, "dir/c.c",
        "int main() {\n  int x = 1;\n  if (x) {\n    f();\n  }\n\n  if (x) {\n    g();\n  }\n  return x;\n}\n");
  commit("blocks");
  write(d, "dir/c.c",
        "int main() {\n  int x = 1;\n  if (x) {\n    f();\n  }\n\n  if (x) {\n    h();\n  }\n\n  if (x) {\n    g();\n  "
        "}\n  return x;\n}\n");
  write(d, "bin/one.bin", "plain now\n");
  commit("inserted block");
  commit("empty commit");
  expect_same_as_git(d, true);
}

TEST(HistoryAgainstGit, GeneratedHistory) {
  TempDir t;
  const std::string repo = t.path + "/repo";
  const std::string script = std::string(VANTREL_SOURCE_DIR) + "/bench/fixtures/make_history_repo.sh";
  ASSERT_EQ(std::system(("bash '" + script + "' '" + repo + "' 400 2>/dev/null").c_str()), 0);
  expect_same_as_git(repo, true);
}

TEST(HistoryAgainstGit, ThisProjectsRepository) {
  const std::string dir = VANTREL_SOURCE_DIR;
  if (!fs::exists(fs::path(dir) / ".git") || !run_git(dir, {"rev-parse", "--verify", "HEAD"})) {
    GTEST_SKIP() << "not a git clone";
  }
  // Hunks of the whole history would repeat the other two checks at length; counts and renames
  // cover every commit.
  expect_same_as_git(dir, false);
}

}  // namespace
}  // namespace vantrel::git::history
