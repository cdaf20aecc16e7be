#pragma once
// The line diff of two versions of a file, computed as git computes it by default (Myers, with
// git's indent heuristic): the same hunks, line numbers and added/removed counts as `git diff`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"

namespace vantrel::git::history {

// git decides that a file is binary when a NUL byte stands among its first 8000 bytes.
inline constexpr std::size_t kBinaryProbeBytes = 8000;
// Lines of hunks one diff keeps for showing (context included). Past it the diff gives its
// counts only: two unrelated 5 MiB files would otherwise give a few hundred thousand rows that
// no one reads and that take many times the files' memory.
inline constexpr std::size_t kMaxShownDiffLines = 100'000;
// Bytes of either side that are diffed at all. Larger files (which the gateway's map cannot
// even hold) give no counts and no hunks, only their sizes.
inline constexpr std::size_t kMaxDiffInputBytes = std::size_t{64} << 20;

[[nodiscard]] bool is_binary(std::span<const std::uint8_t> bytes);

struct DiffLine {
  char origin = ' ';         // ' ' context, '+' added, '-' removed
  std::uint32_t old_no = 0;  // line numbers from 1; 0 on the side the line is not on
  std::uint32_t new_no = 0;
  bool no_newline = false;   // the last line of its side, without a line feed
  std::string text;          // raw bytes without the line feed
};

struct Hunk {
  std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
  std::vector<DiffLine> lines;
  [[nodiscard]] std::string header() const;  // "@@ -a,b +c,d @@"
};

struct FileDiff {
  bool binary = false;     // either side is binary: no counts, no hunks
  bool too_large = false;  // counted but past kMaxShownDiffLines (or not diffed at all past
                           // kMaxDiffInputBytes): no hunks
  bool counted = false;    // `added` and `removed` hold the diff's counts
  std::size_t old_size = 0, new_size = 0;
  std::size_t added = 0, removed = 0;
  std::vector<Hunk> hunks;  // with `context` lines around each change
};

// The ids of both sides of a diff when both are blobs whose bytes were checked against them.
struct BlobIds {
  Oid old_id, new_id;
};

// Diffs `old_bytes` against `new_bytes` (either may be empty, e.g. for an added file). With
// `counts_only` no hunk is kept. With `ids` (which must be what the two sides' bytes hash to)
// the diff library is handed the blobs under those ids instead of hashing both sides again;
// the result is the same. Fails only with Transport when the diff library reports an error
// (running out of memory inside it); std::bad_alloc as any allocation.
[[nodiscard]] std::expected<FileDiff, GitError> diff_blobs(std::span<const std::uint8_t> old_bytes,
                                                           std::span<const std::uint8_t> new_bytes,
                                                           bool counts_only, std::uint32_t context = 3,
                                                           const BlobIds* ids = nullptr);

}  // namespace vantrel::git::history
