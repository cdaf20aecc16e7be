#pragma once
// What a commit changed: the files that differ between two trees, found as git finds them
// (entries compared by id in tree order, only changed subtrees opened), and renames paired as
// git pairs them by default (exact renames, then those of at least 50% similarity).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantrel_core_git/history.h"

namespace vantrel::git::history {

// Changed files one tree diff may report. A commit of an honest repository changes far fewer;
// two hostile trees of a million entries each stop here with TooLarge instead of holding the
// whole difference.
inline constexpr std::size_t kMaxChangedFiles = 200'000;
// Subtrees one tree diff may open, for the same reason (identical subtrees are never opened).
inline constexpr std::size_t kMaxTreesOpened = 200'000;
// Inexact rename detection compares every removed file with every added one; past this many
// pairs it is skipped, as git skips it past its own default limit (1000 x 1000).
inline constexpr std::size_t kMaxRenamePairs = 1000 * 1000;

struct FileChange {
  char status = 'M';  // 'A', 'D', 'M', 'T' (type changed) or 'R'
  std::string old_path, new_path;  // raw bytes, joined by "/"; the absent side is empty
  Oid old_id, new_id;              // zero id for the absent side
  std::uint32_t old_mode = 0, new_mode = 0;  // 0 for the absent side
  int similarity = 0;  // renames only: 0..100, as git prints it
  [[nodiscard]] const std::string& path() const { return new_path.empty() ? old_path : new_path; }
};

struct TreeDiffOptions {
  bool renames = true;  // pair removed and added files into renames
};

// The changes from tree `old_tree` (std::nullopt: the empty tree of a root commit) to `new_tree`,
// in git's order (tree order, subtrees in place; renames where git lists them). Fails with the
// error of the first tree that does not read or parse, or TooLarge past kMaxChangedFiles or
// kMaxTreesOpened. Blobs are read only for inexact renames, whose read errors skip the pair.
[[nodiscard]] std::expected<std::vector<FileChange>, GitError> diff_trees(HistoryReader& reader,
                                                                          const std::optional<Oid>& old_tree,
                                                                          const Oid& new_tree,
                                                                          const TreeDiffOptions& options = {});

// A path as git's diff output writes it: unchanged when it holds only printable ASCII other than
// '"' and '\\', otherwise in double quotes with C escapes (\t, \n, \", \\, ...) and every other
// byte below 0x20 or from 0x7f up as three octal digits.
[[nodiscard]] std::string quote_path(std::string_view path);

}  // namespace vantrel::git::history
