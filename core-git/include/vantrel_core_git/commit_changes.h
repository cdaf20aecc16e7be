#pragma once
// One commit's changes against its first parent (a root commit against the empty tree), with
// each file's added and removed line counts: what the commit view lists and what
// `git log --numstat --diff-merges=first-parent` prints.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "vantrel_core_git/history.h"
#include "vantrel_core_git/line_diff.h"
#include "vantrel_core_git/tree_diff.h"

namespace vantrel::git::history {

struct ChangedFile {
  FileChange change;
  FileDiff counts;  // counts only (no hunks); `binary` for binary files
};

// The changed files of `commit` in git's order with their counts. Each text file is diffed in
// full on the way, and the reader keeps those diffs (within kKeptDiffBytes, until the next
// listing) for file_diff, which a view of the commit asks for next. Fails with the error of the
// first parent's commit, of a tree or of a blob that does not read, or TooLarge from the tree
// diff.
[[nodiscard]] std::expected<std::vector<ChangedFile>, GitError> commit_changes(HistoryReader& reader,
                                                                               const Commit& commit,
                                                                               const TreeDiffOptions& options = {});

// The full diff (hunks with three lines of context) of one changed file: the one the last
// commit_changes kept for it when there is one (handed out once), else computed now. Fails with
// a blob's read error.
[[nodiscard]] std::expected<FileDiff, GitError> file_diff(HistoryReader& reader, const FileChange& change,
                                                          std::uint32_t context = 3);

// Appends what `git log --numstat --no-renames --diff-merges=first-parent --format='commit %H'`
// prints for `commit`: "commit <id>", then, when anything changed, an empty line and one
// "<added>\t<removed>\t<path>" line per file ("-\t-\t" for binary files, the path quoted as git
// quotes it). Fails as commit_changes. Counts only: keeps no diffs.
[[nodiscard]] std::expected<void, GitError> append_numstat(HistoryReader& reader, const Commit& commit,
                                                           std::string& out);

}  // namespace vantrel::git::history
