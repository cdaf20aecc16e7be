// The history reader on hand-made sealed histories: what a broken history gives (a missing
// parent, a commit that does not open), the signature fields, git's binary rule, the bounds of
// one diff, and that a walk reads each object once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "vantrel_core_git/commit_changes.h"
#include "vantrel_core_git/history.h"
#include "vantrel_core_git/history_walk.h"
#include "vantrel_core_git/line_diff.h"

namespace vantrel::git::history {
namespace {

using testing::bytes_of;
using testing::commit_text;
using testing::SealedRepo;

std::vector<WalkRow> walk_all(HistoryReader& reader, const Oid& head, std::size_t step = 1) {
  HistoryWalk walk(reader, head);
  std::vector<WalkRow> rows;
  while (walk.step(step, rows)) {
  }
  return rows;
}

std::string commit_at(const Oid& tree, const std::vector<Oid>& parents, std::string_view msg, long date) {
  std::vector<std::string> hex;
  for (const auto& p : parents) hex.push_back(p.hex());
  const std::string sig = " <x@example.com> " + std::to_string(date) + " +0300";
  return testkit::commit_text(tree.hex(), hex, msg, "Ann" + sig, "Bob" + sig);
}

// A root, a merge of it with a parent the map lacks and with a commit that does not open, and
// a head on top: the broken lines end in marker rows and the walk goes on where it can.
TEST(HistoryWalk, BrokenLinesEndInMarkerRowsAndTheWalkGoesOn) {
  SealedRepo repo;
  const Oid tree = repo.tree({{"100644", "a", repo.blob("a\n")}});
  const Oid root = repo.commit(commit_at(tree, {}, "root\n", 100));
  const Oid missing = *oid_from_hex("1111111111111111111111111111111111111111");
  const Oid bad = repo.commit(commit_at(tree, {root}, "bad\n", 150));
  repo.source.objects[bad.hex()].back() ^= 1;  // its tag no longer matches
  const Oid merge = repo.commit(commit_at(tree, {root, missing, bad}, "merge\n", 200));
  const Oid head = repo.commit(commit_at(tree, {merge}, "head\n", 300));

  for (std::size_t step : {1, 2, 100}) {
    HistoryReader reader(repo.source, repo.dek);
    const auto rows = walk_all(reader, head, step);
    ASSERT_EQ(rows.size(), 5u) << step;
    EXPECT_EQ(rows[0].id, head);
    EXPECT_EQ(rows[1].id, merge);
    EXPECT_EQ(rows[2].kind, WalkRow::Kind::Missing);
    EXPECT_EQ(rows[2].id, missing);
    EXPECT_EQ(rows[3].kind, WalkRow::Kind::Unread);
    EXPECT_EQ(rows[3].id, bad);
    EXPECT_EQ(rows[3].error.text(), "decryption failed (wrong key or tampered ciphertext)");
    EXPECT_EQ(rows[4].id, root);
    EXPECT_EQ(rows[4].commit->subject(), "root");
  }
}

TEST(HistoryWalk, MissingHeadIsOneMarkerRow) {
  SealedRepo repo;
  HistoryReader reader(repo.source, repo.dek);
  const auto rows = walk_all(reader, *oid_from_hex("2222222222222222222222222222222222222222"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, WalkRow::Kind::Missing);
}

TEST(HistoryReader, SignaturesKeepNameMailTimeAndZone) {
  SealedRepo repo;
  const Oid tree = repo.tree({});
  const Oid id = repo.commit(testkit::commit_text(tree.hex(), {}, "Subject line  \nsecond\n\nbody\n",
                                                  "Ann Author <ann@example.com> 1700000000 -0230",
                                                  "Cy Committer <cy@example.com> 99999999999999999999999 +0545"));
  HistoryReader reader(repo.source, repo.dek);
  auto c = reader.commit(id);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->author.name, "Ann Author");
  EXPECT_EQ((*c)->author.email, "ann@example.com");
  EXPECT_EQ((*c)->author.time, 1700000000u);
  EXPECT_EQ((*c)->author.tz, "-0230");
  EXPECT_EQ((*c)->author.tz_minutes, -150);
  EXPECT_EQ((*c)->committer.time, UINT64_MAX);  // saturated, as the walk's order takes it
  EXPECT_EQ((*c)->committer.tz_minutes, 345);
  EXPECT_EQ((*c)->subject(), "Subject line");
}

// Each object is opened once however often the walk and the diffs after it ask for it.
TEST(HistoryReader, ObjectsAreOpenedOnce) {
  SealedRepo repo;
  Oid parent;
  std::vector<Oid> parents;
  for (int i = 0; i < 20; ++i) {
    const Oid tree = repo.tree({{"100644", "f", repo.blob("v" + std::to_string(i) + "\n")},
                                {"100644", "same", repo.blob("unchanged\n")}});
    parent = repo.commit(commit_at(tree, parents, "c\n", 1000 + i));
    parents = {parent};
  }
  HistoryReader reader(repo.source, repo.dek);
  const auto rows = walk_all(reader, parent);
  ASSERT_EQ(rows.size(), 20u);
  std::string out;
  for (const auto& r : rows) ASSERT_TRUE(append_numstat(reader, *r.commit, out));
  for (const auto& r : rows) ASSERT_TRUE(append_numstat(reader, *r.commit, out));
  EXPECT_EQ(reader.objects_opened(), repo.source.objects.size());
}

TEST(LineDiff, BinaryAsGitDecidesIt) {
  struct Case {
    std::size_t nul_at;  // SIZE_MAX: none
    bool binary;
  };
  for (const Case c : {Case{SIZE_MAX, false}, Case{0, true}, Case{7999, true}, Case{8000, false}}) {
    std::vector<std::uint8_t> bytes(9000, 'x');
    if (c.nul_at != SIZE_MAX) bytes[c.nul_at] = 0;
    EXPECT_EQ(is_binary(bytes), c.binary) << c.nul_at;
    auto d = diff_blobs(bytes_of("x\n"), bytes, false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->binary, c.binary);
    EXPECT_EQ(d->old_size, 2u);
    EXPECT_EQ(d->new_size, 9000u);
  }
}

// Two 5 MiB files with no line in common: the counts, no hunks, in bounded time.
TEST(LineDiff, UnrelatedBigFilesGiveCountsOnly) {
  std::string a, b;
  for (int i = 0; a.size() < (5u << 20); ++i) a += "left line " + std::to_string(i) + "\n";
  for (int i = 0; b.size() < (5u << 20); ++i) b += "right " + std::to_string(i) + " line\n";
  const auto lines = [](const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); };
  const auto start = std::chrono::steady_clock::now();
  auto d = diff_blobs(bytes_of(a), bytes_of(b), false);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->too_large);
  EXPECT_TRUE(d->hunks.empty());
  EXPECT_EQ(d->removed, lines(a));
  EXPECT_EQ(d->added, lines(b));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vantrel::git::history
