#include "vantrel_core_git/commit_changes.h"

namespace vantrel::git::history {
namespace {

// A submodule link's content as git diffs it.
std::vector<std::uint8_t> gitlink_text(const Oid& id) {
  const std::string s = "Subproject commit " + id.hex() + "\n";
  return {s.begin(), s.end()};
}

// One side of a change: the blob's bytes, a submodule link's line, or nothing for the absent
// side.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, GitError> side(HistoryReader& reader,
                                                                                std::uint32_t mode, const Oid& id) {
  if (mode == 0) return std::make_shared<const std::vector<std::uint8_t>>();
  if (mode == kModeGitlink) return std::make_shared<const std::vector<std::uint8_t>>(gitlink_text(id));
  return reader.blob(id);
}

std::expected<FileDiff, GitError> diff_change(HistoryReader& reader, const FileChange& c, bool counts_only,
                                              std::uint32_t context) {
  auto a = side(reader, c.old_mode, c.old_id);
  if (!a) return std::unexpected(a.error());
  auto b = side(reader, c.new_mode, c.new_id);
  if (!b) return std::unexpected(b.error());
  // Two blobs read by id (the reader checked what they hash to) are handed over with their ids.
  const auto is_blob = [](std::uint32_t mode) { return mode != 0 && mode != kModeGitlink; };
  const BlobIds ids{c.old_id, c.new_id};
  return diff_blobs(**a, **b, counts_only, context, is_blob(c.old_mode) && is_blob(c.new_mode) ? &ids : nullptr);
}

// The context of the diffs listing keeps: file_diff's default, what the view shows.
constexpr std::uint32_t kKeptDiffContext = 3;

DiffSides sides_of(const FileChange& c) {
  return DiffSides{.old_id = c.old_id, .new_id = c.new_id, .old_mode = c.old_mode, .new_mode = c.new_mode};
}

// The counts of a full diff, as a diff of counts only gives them: without hunks, and not too
// large for having too many lines to show.
FileDiff counts_of(const FileDiff& full) {
  FileDiff c;
  c.binary = full.binary;
  c.too_large = full.too_large && !full.counted;
  c.counted = full.counted;
  c.old_size = full.old_size;
  c.new_size = full.new_size;
  c.added = full.added;
  c.removed = full.removed;
  return c;
}

// `keep_diffs`: each text diff is computed in full (as file_diff computes it) and kept in the
// reader while there is room, so that showing a listed file costs no second diff; otherwise
// counts only.
std::expected<std::vector<ChangedFile>, GitError> changes(HistoryReader& reader, const Commit& commit,
                                                          const TreeDiffOptions& options, bool keep_diffs) {
  if (keep_diffs) reader.clear_kept_diffs();
  std::optional<Oid> base;
  if (!commit.parents.empty()) {
    auto parent = reader.commit(commit.parents.front());
    if (!parent) return std::unexpected(parent.error());
    base = (*parent)->tree;
  }
  auto changes = diff_trees(reader, base, commit.tree, options);
  if (!changes) return std::unexpected(changes.error());
  std::vector<ChangedFile> out;
  out.reserve(changes->size());
  for (FileChange& c : *changes) {
    FileDiff counts;
    if (c.old_mode != 0 && c.new_mode != 0 && c.old_id == c.new_id) {
      // Same content (a mode change or an exact rename): nothing to diff, but a binary file
      // still counts as binary.
      auto a = side(reader, c.old_mode, c.old_id);
      if (!a) return std::unexpected(a.error());
      counts.binary = is_binary(**a);
      counts.counted = !counts.binary;
      counts.old_size = counts.new_size = (*a)->size();
    } else if (keep_diffs && c.status != 'T' && !reader.kept_diffs_full()) {
      auto d = diff_change(reader, c, false, kKeptDiffContext);
      if (!d) return std::unexpected(d.error());
      counts = counts_of(*d);
      (void)reader.keep_diff(sides_of(c), std::move(*d));
    } else {
      auto d = diff_change(reader, c, true, 0);
      if (!d) return std::unexpected(d.error());
      counts = std::move(*d);
    }
    out.push_back(ChangedFile{std::move(c), std::move(counts)});
  }
  return out;
}

}  // namespace

std::expected<std::vector<ChangedFile>, GitError> commit_changes(HistoryReader& reader, const Commit& commit,
                                                                 const TreeDiffOptions& options) {
  return changes(reader, commit, options, true);
}

std::expected<FileDiff, GitError> file_diff(HistoryReader& reader, const FileChange& change, std::uint32_t context) {
  if (change.status != 'T') {
    if (context == kKeptDiffContext) {
      if (auto kept = reader.take_diff(sides_of(change))) return std::move(*kept);
    }
    return diff_change(reader, change, false, context);
  }
  // A change of type (a file that becomes a link) is shown as git shows it: the old version
  // removed, then the new one added.
  FileChange gone = change, came = change;
  gone.new_mode = 0;
  came.old_mode = 0;
  auto a = diff_change(reader, gone, false, context);
  if (!a) return a;
  auto b = diff_change(reader, came, false, context);
  if (!b) return b;
  a->binary = a->binary || b->binary;
  a->too_large = a->too_large || b->too_large;
  a->new_size = b->new_size;
  a->added += b->added;
  a->removed += b->removed;
  for (Hunk& h : b->hunks) a->hunks.push_back(std::move(h));
  return a;
}

std::expected<void, GitError> append_numstat(HistoryReader& reader, const Commit& commit, std::string& out) {
  auto files = changes(reader, commit, TreeDiffOptions{.renames = false}, false);
  if (!files) return std::unexpected(files.error());
  out += "commit ";
  out += commit.id.hex();
  out += '\n';
  if (files->empty()) return {};
  out += '\n';
  for (const ChangedFile& f : *files) {
    if (f.counts.binary) {
      out += "-\t-\t";
    } else {
      out += std::to_string(f.counts.added);
      out += '\t';
      out += std::to_string(f.counts.removed);
      out += '\t';
    }
    out += quote_path(f.change.path());
    out += '\n';
  }
  return {};
}

}  // namespace vantrel::git::history
