// One open of a repository: the same listing, bytes and errors as the naive reference on
// hand-made and random shapes, each object loaded once, submodules reported, and the budget
// that stops hostile shapes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "differential.h"
#include "store_fixture.h"
#include "vantrel_core_git/open_session.h"

namespace vantrel::git {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::Entry;
using testing::SealedRepo;

void expect_same(SealedRepo& r, const Oid& head, const std::vector<std::string>& extra = {}) {
  testing::expect_same_as_reference(r.source, r.dek, testing::model_of(r.source.objects, r.dek), head, extra);
}

Oid absent_id(std::string_view seed) { return testing::git_hash("blob", bytes_of(seed)); }

TEST(OpenSessionDifferential, HandMadeShapes) {
  struct Shape {
    const char* what;
    std::function<Oid(SealedRepo&)> build;  // returns the head commit
    std::vector<std::string> extra_paths;
  };
  const std::vector<Shape> shapes = {
      {"duplicate names: files, a file before a folder, a folder before a file",
       [](SealedRepo& r) {
         const Oid d1 = r.tree({{"100644", "x", r.blob("d1/x")}});
         const Oid d2 = r.tree({{"100644", "y", r.blob("d2/y")}});
         return r.commit_of(r.tree({{"100644", "f", r.blob("first f")},
                                    {"100644", "f", r.blob("second f")},
                                    {"100644", "d", r.blob("a file named d")},
                                    {"40000", "d", d1},
                                    {"40000", "e", d1},
                                    {"100644", "e", r.blob("a file after folder e")},
                                    {"40000", "e", d2}}));
       },
       {"d/x", "e/x", "e/y", "f", "d", "e"}},
      {"a subtree shared at three places and below itself",
       [](SealedRepo& r) {
         const Oid leaf = r.tree({{"100644", "same.txt", r.blob("shared")}, {"100644", "b", r.blob("shared")}});
         const Oid mid = r.tree({{"40000", "l1", leaf}, {"40000", "l2", leaf}});
         return r.commit_of(r.tree({{"40000", "a", mid}, {"40000", "b", leaf}, {"40000", "c", mid}}));
       },
       {}},
      {"a blob where a folder should be, a folder where a blob should be",
       [](SealedRepo& r) {
         const Oid sub = r.tree({{"100644", "x", r.blob("x")}});
         return r.commit_of(r.tree({{"100644", "file-is-tree", sub}, {"100644", "ok", r.blob("ok")}}));
       },
       {"file-is-tree/x"}},
      {"one tree as a folder and as a file",
       [](SealedRepo& r) {
         const Oid sub = r.tree({{"100644", "x", r.blob("x")}});
         const Oid blob = r.blob("a file and a folder");
         return r.commit_of(r.tree({{"100644", "a", blob}, {"40000", "d", sub}, {"100644", "f", sub}}));
       },
       {"f", "d/x"}},
      {"trees out of path order: nested folders, a file and a folder of one name, a name that extends a folder's",
       [](SealedRepo& r) {
         const Oid inner = r.tree({{"100644", "f10", r.blob("f10")}, {"100644", "f2", r.blob("f2")}});
         const Oid d = r.tree({{"100644", "z", r.blob("z")}, {"40000", "e", inner}, {"100644", "e.txt", r.blob("e")}});
         return r.commit_of(r.tree({{"100644", "z", r.blob("top z")},
                                    {"40000", "d", d},
                                    {"100644", "d0", r.blob("d0")},
                                    {"100644", "d.txt", r.blob("d.txt")},
                                    {"100644", "d", r.blob("file d")}}));
       },
       {}},
      {"out of order with names whose paths interleave: a slash in a name, an empty folder name at the top, two "
       "folders of one name",
       [](SealedRepo& r) {
         const Oid t1 = r.tree({{"100644", "c", r.blob("c")}, {"100644", "a", r.blob("a")}});
         const Oid t2 = r.tree({{"100644", "y", r.blob("y")}, {"100644", "b", r.blob("b")}});
         return r.commit_of(r.tree({{"100644", "z", r.blob("z")},
                                    {"40000", "a", t1},
                                    {"100644", "a/b", r.blob("slash")},
                                    {"40000", "", t2},
                                    {"40000", "m", t1},
                                    {"40000", "m", t2}}));
       },
       {"a/b", "m/b", "b"}},
      {"a tree big enough for an index by name: repeated names, a file and a folder of one name, out of order",
       [](SealedRepo& r) {
         const Oid sub = r.tree({{"100644", "x", r.blob("x")}});
         std::vector<Entry> entries;
         for (int i = 40; i-- > 0;) {
           const std::string name = "n" + std::to_string(i % 25);
           if (i % 7 == 0) {
             entries.push_back({"40000", name, sub});
           } else {
             entries.push_back({"100644", name, r.blob("blob " + std::to_string(i))});
           }
         }
         return r.commit_of(r.tree(entries));
       },
       {"n0/x", "n14/x", "n7/x", "n99", "n1/x", "n"}},
      {"trees in git's order where a file and a folder share a name, with names between them, small and big",
       [](SealedRepo& r) {
         const Oid sub = r.tree({{"100644", "x", r.blob("x under a")}});
         std::vector<Entry> big;
         for (int i = 0; i < 40; ++i) big.push_back({"100644", "b" + std::to_string(100 + i), r.blob("big")});
         big.push_back({"100644", "c", r.blob("file c")});
         big.push_back({"100644", "c-1", r.blob("c-1")});
         big.push_back({"40000", "c", sub});
         big.push_back({"100644", "c0", r.blob("c0")});
         const Oid small = r.tree({{"100644", "a", r.blob("file a")},
                                   {"100644", "a-b", r.blob("a-b")},
                                   {"100644", "a.txt", r.blob("a.txt")},
                                   {"40000", "a", sub},
                                   {"40000", "big", r.tree(big)},
                                   {"100644", "z", r.blob("z")}});
         return r.commit_of(small);
       },
       {"a/x", "big/c/x", "big/c"}},
      {"out of order, names that agree on their first eight bytes or on all of them, a folder among them",
       [](SealedRepo& r) {
         const Oid sub = r.tree({{"100644", "x", r.blob("x")}});
         return r.commit_of(r.tree({{"100644", "abcdefgh2", r.blob("2")},
                                    {"100644", "abcdefgh10", r.blob("10")},
                                    {"40000", "abcdefg", sub},
                                    {"100644", "abcdefgh1", r.blob("1")},
                                    {"100644", "abcdefg.", r.blob("dot")},
                                    {"100644", "abcdefgh", r.blob("h")},
                                    {"100644", "abcdefgh10", r.blob("10 again")},
                                    {"100644", "abcdefg0", r.blob("0")}}));
       },
       {"abcdefg/x"}},
      {"a blob as a folder fails the listing",
       [](SealedRepo& r) {
         return r.commit_of(r.tree({{"40000", "dir", r.blob("not a tree")}}));
       },
       {"dir/x"}},
      {"submodules: not stored, stored as a tree, stored as a blob",
       [](SealedRepo& r) {
         const Oid as_blob = r.blob("a blob under a submodule's id");
         return r.commit_of(r.tree({{"160000", "missing", absent_id("sub")},
                                    {"160000", "tree", r.tree({})},
                                    {"0160000", "padded", as_blob},
                                    {"1000000000000000160000", "wide", as_blob},
                                    {"120000", "link", r.blob("missing")}}));
       },
       {"missing/x"}},
      {"names that are not UTF-8, empty names, dots",
       [](SealedRepo& r) {
         const Oid dots = r.tree({{"100644", "..", r.blob("dots")}, {"100644", "", r.blob("empty name")}});
         return r.commit_of(r.tree({{"100644", "caf\xe9", r.blob("latin-1")}, {"40000", ".", dots}}));
       },
       {"caf\xe9", "./..", ".", "", "/", "caf\xef\xbf\xbd"}},
      {"an unparsable commit",
       [](SealedRepo& r) { return r.commit("tree " + r.tree({}).hex() + "\n\nno author\n"); },
       {"x"}},
      {"a missing head", [](SealedRepo&) { return absent_id("head"); }, {"x"}},
      {"a tree behind a broken tree on the read path only",
       [](SealedRepo& r) {
         Bytes bad = testing::tree_bytes({{"100644", "f", r.blob("f")}});
         bad.push_back('1');
         const Oid broken = r.put("tree", bad);
         return r.commit_of(r.tree({{"100644", "a", r.blob("a")}, {"40000", "z", broken}}));
       },
       {"a", "z/f"}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    SealedRepo r;
    const Oid head = s.build(r);
    expect_same(r, head, s.extra_paths);
  }
}

// A chain of folders d0/d1/... with two files in each; the object at `depth` (0 = the commit,
// 1 = the root tree, ..., the last = a blob at the bottom) is damaged in one of four ways.
TEST(OpenSessionDifferential, MissingOrDamagedObjectAtEveryDepth) {
  constexpr int kLevels = 4;
  enum class Damage { Missing, Tampered, Unparsable, WrongKind };
  for (const Damage damage : {Damage::Missing, Damage::Tampered, Damage::Unparsable, Damage::WrongKind}) {
    for (int depth = 0; depth <= kLevels + 2; ++depth) {
      SCOPED_TRACE("damage " + std::to_string(static_cast<int>(damage)) + " at depth " + std::to_string(depth));
      SealedRepo r;
      // Built bottom-up; level k is the tree at depth k + 1 (root = level 0).
      const int blob_depth = kLevels + 2;
      auto make = [&](int at_depth, std::string_view kind, const Bytes& content) {
        if (at_depth != depth) return r.put(kind, content);
        switch (damage) {
          case Damage::Missing: return testing::git_hash(kind, content);
          case Damage::Tampered: {
            const Oid id = r.put(kind, content);
            r.source.objects[id.hex()][13] ^= 0x20;
            return id;
          }
          case Damage::Unparsable: {
            Bytes bad = content;
            bad.insert(bad.end(), {'4', '0'});  // a cut entry after the real ones
            return kind == "blob" ? r.put(kind, content) : r.put(kind, bad);
          }
          case Damage::WrongKind: return r.put(kind == "blob" ? "tree" : "blob", content);
        }
        return r.put(kind, content);
      };
      Oid below = make(blob_depth, "blob", bytes_of("bottom"));
      for (int level = kLevels; level >= 0; --level) {
        const Oid side = r.blob("side " + std::to_string(level));
        std::vector<Entry> entries = {{"100644", "s" + std::to_string(level), side}};
        entries.push_back({level == kLevels ? "100644" : "40000", "d" + std::to_string(level + 1), below});
        below = make(level + 1, "tree", testing::tree_bytes(entries));
      }
      const Oid head = make(0, "commit", bytes_of(testing::commit_text(below)));
      expect_same(r, head, {"d1/d2/d3/d4/d5"});
    }
  }
}

// Random repositories: few names (so duplicates are common), objects that name earlier ones
// (so subtrees and blobs are shared), every mode kind, and now and then a missing, broken or
// mistyped object.
TEST(OpenSessionDifferential, RandomShapes) {
  std::mt19937 rng(20261216);
  const std::vector<std::string> names = {"a", "b", "a.txt", "a0", "A", "\xff", "", ".."};
  const std::vector<std::string> file_modes = {"100644", "100755",  "120000",
                                               "160000", "0100644", "7777777777777777777777100644"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SealedRepo r;
    std::vector<Oid> blobs, trees;
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int i = 0; i < 4; ++i) blobs.push_back(r.blob("blob " + std::to_string(pick(3))));
    trees.push_back(r.tree({}));
    const int n_trees = 1 + static_cast<int>(pick(6));
    for (int t = 0; t < n_trees; ++t) {
      std::vector<Entry> entries;
      const std::size_t n_entries = pick(5);
      for (std::size_t e = 0; e < n_entries; ++e) {
        const std::string& name = names[pick(names.size())];
        switch (pick(10)) {
          case 0:
            entries.push_back({"40000", name, blobs[pick(blobs.size())]});  // a blob as a folder
            break;
          case 1: entries.push_back({"100644", name, absent_id(std::to_string(round))}); break;
          case 2:
          case 3:
          case 4: entries.push_back({"40000", name, trees[pick(trees.size())]}); break;
          default: entries.push_back({file_modes[pick(file_modes.size())], name, blobs[pick(blobs.size())]});
        }
      }
      trees.push_back(r.tree(entries));
    }
    if (pick(4) == 0) {  // damage one stored object
      auto it = r.source.objects.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(r.source.objects.size())));
      if (pick(2)) {
        it->second.back() ^= 1;
      } else {
        r.source.objects.erase(it);
      }
    }
    const Oid head = r.commit_of(trees.back());
    expect_same(r, head, {names[pick(names.size())] + "/" + names[pick(names.size())]});
  }
}

TEST(OpenSession, ReportsSubmodulesWithTheirCommitAndReadsEverythingElse) {
  SealedRepo r;
  Oid commit_elsewhere;
  commit_elsewhere.bytes.fill(0x5a);
  const Oid head = r.commit_of(r.tree({{"100644", "README", r.blob("text")}, {"160000", "vendor", commit_elsewhere}}));
  vc::OpenSession session(r.source, r.dek, head);
  auto listed = session.list_files();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  auto sub = session.read("vendor");
  ASSERT_TRUE(sub) << sub.error().text();
  EXPECT_TRUE(sub->submodule);
  EXPECT_EQ(sub->id, commit_elsewhere);
  EXPECT_TRUE(sub->bytes.empty());
  auto readme = session.read("README");
  ASSERT_TRUE(readme);
  EXPECT_FALSE(readme->submodule);
  EXPECT_EQ(readme->bytes, bytes_of("text"));
  // One by one, a submodule entry is still loaded as a blob and so not found.
  EXPECT_EQ(session.read_file("vendor").error(), GitError::not_found());
}

TEST(OpenSession, LoadsEachReachableObjectOnceAcrossListingAndReads) {
  SealedRepo r;
  const Oid same = r.blob("same content");
  const Oid shared = r.tree({{"100644", "x", same}, {"100644", "y", r.blob("y")}});
  const Oid head = r.commit_of(r.tree({{"40000", "one", shared},
                                       {"40000", "two", shared},
                                       {"100644", "top", same},
                                       {"100644", "dup", r.blob("first")},
                                       {"100644", "dup", r.blob("second")}}));
  // commit, root, shared, same, y, first, second: "second" is listed but never read (the first
  // entry of a name wins), so six objects are loaded.
  vc::OpenSession session(r.source, r.dek, head);
  r.source.calls = 0;
  auto listed = session.list_files();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 7u);
  for (const auto& [path, id] : *listed) {
    auto got = session.read(path);
    ASSERT_TRUE(got) << path << ": " << got.error().text();
  }
  // The head commit's fields come from the listing's load.
  auto commit = session.head_commit();
  ASSERT_TRUE(commit);
  auto again = vc::read_commit(r.source, r.dek, head);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::tie(commit->id, commit->tree, commit->parents, commit->author, commit->message),
            std::tie(again->id, again->tree, again->parents, again->author, again->message));
  EXPECT_EQ(session.objects_loaded(), 6u);
  EXPECT_EQ(r.source.calls, 6u + 1);  // the one-by-one read_commit above
}

// A name holding "/" (git never writes one; anyone can) is listed as it stands, but its read
// drops the empty piece and arrives at another entry: "same/" reads as "same". That entry's blob
// is read twice, once for each path, and still fetched once; the blob "same/" names, never.
// Fetched again before (found by the store fuzz target).
TEST(OpenSession, APathThatReadsAsAnotherEntryFetchesNothingTwice) {
  SealedRepo r;
  const Oid head = r.commit_of(r.tree({{"100644", "same", r.blob("first")},
                                       {"100644", "same/", r.blob("never read")},
                                       {"40000", "sub", r.tree({{"100644", "x", r.blob("x")}})}}));
  vc::OpenSession session(r.source, r.dek, head);
  auto listed = session.list_files();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& path = (*listed)[i].first;
    auto got = session.read_listed(i, path);
    ASSERT_TRUE(got) << path << ": " << got.error().text();
    if (path.starts_with("same")) {
      EXPECT_EQ(got->bytes, "first") << path;
    }
  }
  EXPECT_EQ(session.objects_loaded(), 5u);  // commit, root, sub, "first", "x"
}

TEST(OpenSession, AnIdNamedAsTwoKindsIsFetchedOnce) {
  SealedRepo r;
  const Oid blob = r.blob("a file, and named as a folder too");
  const Oid sub = r.tree({{"100644", "x", r.blob("x")}});
  const Oid later = r.tree({{"100644", "y", r.blob("y")}});
  const Oid other_commit = r.commit_of(r.tree({}));
  const Oid head = r.commit_of(r.tree({{"100644", "a", blob},
                                       {"40000", "b", blob},
                                       {"40000", "d", sub},
                                       {"100644", "f", sub},
                                       {"40000", "e", other_commit},
                                       {"100644", "c", other_commit},
                                       {"100644", "g", later},
                                       {"40000", "h", later}}));
  vc::OpenSession session(r.source, r.dek, head);
  struct Step {
    const char* path;
    std::optional<GitError> error;  // nullopt: reads
    std::size_t fetches;            // objects fetched by this read
  };
  const std::vector<Step> steps = {
      {"a", std::nullopt, 3},                   // commit, root, blob
      {"b/x", GitError::integrity_failed(), 0},  // the blob is known not to be a tree
      {"d/x", std::nullopt, 2},                 // sub, x
      {"f", GitError::integrity_failed(), 0},    // sub is known not to be a blob
      {"e/x", GitError::integrity_failed(), 1},  // the other commit, once
      {"c", GitError::integrity_failed(), 0},
      {"g", GitError::integrity_failed(), 1},  // a tree asked as a blob: kept for an ask as a tree
      {"h/y", std::nullopt, 1},                // only y
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    const std::size_t before = r.source.calls;
    const auto got = session.read(step.path);
    if (step.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *step.error);
    } else {
      ASSERT_TRUE(got) << got.error().text();
    }
    EXPECT_EQ(r.source.calls - before, step.fetches);
  }
  EXPECT_EQ(session.objects_loaded(), r.source.calls);
}

// Trees that name one subtree many times: `fan` entries per level, `depth` levels, files at the
// bottom. A few objects stand for fan^depth paths.
Oid bomb(SealedRepo& r, int fan, int depth, const Oid& blob) {
  std::vector<Entry> files;
  for (int i = 0; i < fan; ++i) files.push_back({"100644", "f" + std::to_string(i), blob});
  Oid t = r.tree(files);
  for (int level = 1; level < depth; ++level) {
    std::vector<Entry> dirs;
    for (int i = 0; i < fan; ++i) dirs.push_back({"40000", "d" + std::to_string(i), t});
    t = r.tree(dirs);
  }
  return r.commit_of(t);
}

TEST(OpenSessionBudget, HostileShapesEndWithTheBudgetsTextQuickly) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    int fan, depth;
    std::size_t blob_bytes;
    std::string text;  // the error's whole text
  };
  const std::vector<Case> cases = {
      {"ten million paths from a few kilobytes", 10, 7, 2,
       "repository too large to open: more than 1000000 entries in the listing"},
      {"512 MiB of text from one 128 KiB blob", 16, 3, 128 * 1024,
       "repository too large to open: more than 268435456 bytes of file contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SealedRepo r;
    const Oid head = bomb(r, c.fan, c.depth, r.blob(std::string(c.blob_bytes, 'x')));
    const auto start = Clock::now();
    vc::OpenSession session(r.source, r.dek, head);
    std::string failure;
    if (auto listed = session.list_files(); !listed) {
      failure = listed.error().text();
    } else {
      for (const auto& [path, id] : *listed) {
        auto got = session.read(path);
        if (!got) {
          failure = got.error().text();
          break;
        }
      }
    }
    EXPECT_EQ(failure, c.text);
    // The benchmark holds the one-second target on a quiet machine; here the bound only shows
    // that the budget ends the open long before the expansion would (minutes and gigabytes),
    // also on a loaded machine and under the sanitizers.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  }
}

TEST(OpenSessionBudget, LongPathsCountAgainstTheListing) {
  // A chain of 300 folders with 250-byte names (75 KB per path) above a fan of 4096 files:
  // about 300 MB of paths from a few hundred objects.
  SealedRepo r;
  std::vector<Entry> files;
  const Oid blob = r.blob("b");
  for (int i = 0; i < 16; ++i) files.push_back({"100644", "f" + std::to_string(i), blob});
  Oid t = r.tree(files);
  for (int level = 0; level < 2; ++level) {
    std::vector<Entry> dirs;
    for (int i = 0; i < 16; ++i) dirs.push_back({"40000", "d" + std::to_string(i), t});
    t = r.tree(dirs);
  }
  for (int i = 0; i < 300; ++i) t = r.tree({{"40000", std::string(250, static_cast<char>('a' + i % 26)), t}});
  auto listed = vc::list_files(r.source, r.dek, r.commit_of(t));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "repository too large to open: more than 268435456 bytes of paths in the listing");
}

}  // namespace
}  // namespace vantrel::git
