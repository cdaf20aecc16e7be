#include "vantrel_core_git/vc.h"

#include <algorithm>
#include <cstring>

#include "object_format.h"
#include "opened_object.h"
#include "vantrel_core_git/text.h"

namespace vantrel::git::vc {
namespace {

using detail::OpenedObject;
using format::ByteSpan;

// Loads a commit and parses it; the spans in `parsed` point into `commit`.
std::expected<void, GitError> load_commit(const CipherSource& source, const crypto::Dek& dek, const Oid& id,
                                          OpenedObject& commit, format::ParsedCommit& parsed) {
  auto loaded = detail::load_opened(source, dek, id, ObjectKind::Commit);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  commit = std::move(*loaded);
  auto p = format::parse_commit(commit.content);
  if (!p) return std::unexpected(GitError::malformed());
  parsed = std::move(*p);
  return {};
}

// The root tree of a commit. The commit is parsed in full: a commit that does not parse is
// Malformed even when only its tree line is needed.
std::expected<Oid, GitError> commit_tree(const CipherSource& source, const crypto::Dek& dek, const Oid& id) {
  OpenedObject content;
  format::ParsedCommit parsed;
  if (auto r = load_commit(source, dek, id, content, parsed); !r) return std::unexpected(std::move(r.error()));
  return parsed.tree;
}

// A tree's verified content, checked to parse as a whole before any entry is used.
std::expected<OpenedObject, GitError> load_tree(const CipherSource& source, const crypto::Dek& dek, const Oid& id) {
  auto loaded = detail::load_opened(source, dek, id, ObjectKind::Tree);
  if (!loaded) return loaded;
  if (!format::tree_is_valid(loaded->content)) return std::unexpected(GitError::malformed());
  return loaded;
}

}  // namespace

std::expected<CommitInfo, GitError> read_commit(const CipherSource& source, const crypto::Dek& dek, const Oid& id) {
  OpenedObject content;
  format::ParsedCommit parsed;
  if (auto r = load_commit(source, dek, id, content, parsed); !r) return std::unexpected(std::move(r.error()));
  CommitInfo info;
  info.id = id;
  info.tree = parsed.tree;
  info.parents = std::move(parsed.parents);
  info.author = utf8_lossy(parsed.author_name);
  info.message = utf8_lossy(parsed.message);
  format::trim_unicode_space(info.message);
  return info;
}

std::expected<void, GitError> walk_tree(const CipherSource& source, const crypto::Dek& dek, const Oid& id,
                                        std::string_view prefix, FileList& out) {
  // Depth-first pre-order with an explicit stack: nesting depth is set by the repository, not
  // by us, so it must not consume the call stack. All frames share one path buffer; a frame
  // remembers where its prefix ends, so deep chains cost memory linear in their depth.
  struct Frame {
    OpenedObject tree;
    std::size_t pos;
    std::size_t prefix_len;
  };
  std::vector<Frame> stack;
  std::string path(prefix);

  auto root = load_tree(source, dek, id);
  if (!root) return std::unexpected(std::move(root.error()));
  stack.push_back(Frame{std::move(*root), 0, path.size()});

  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos >= f.tree.content.size()) {
      stack.pop_back();
      continue;
    }
    // The tree was validated when it was loaded, so every entry parses.
    const format::TreeEntry e = *format::next_tree_entry(f.tree.content, f.pos);
    path.resize(f.prefix_len);
    if (f.prefix_len != 0) path.push_back('/');
    append_utf8_lossy(path, e.name);
    const Oid entry_id = e.oid();
    if (e.is_dir()) {
      auto sub = load_tree(source, dek, entry_id);
      if (!sub) return std::unexpected(std::move(sub.error()));
      stack.push_back(Frame{std::move(*sub), 0, path.size()});  // `f` and `e` are dead from here
    } else {
      out.emplace_back(path, entry_id);
    }
  }
  return {};
}

std::expected<FileList, GitError> list_files(const CipherSource& source, const crypto::Dek& dek, const Oid& head) {
  auto tree = commit_tree(source, dek, head);
  if (!tree) return std::unexpected(std::move(tree.error()));
  FileList files;
  if (auto r = walk_tree(source, dek, *tree, {}, files); !r) return std::unexpected(std::move(r.error()));
  // Whole-path bytes as unsigned bytes (a proper prefix first), then the id; stable.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const std::size_t n = std::min(a.first.size(), b.first.size());
    const int c = n ? std::memcmp(a.first.data(), b.first.data(), n) : 0;
    if (c != 0) return c < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.second < b.second;
  });
  return files;
}

std::expected<std::vector<std::uint8_t>, GitError> read_file(const CipherSource& source, const crypto::Dek& dek,
                                                             const Oid& head, std::string_view path) {
  auto tree = commit_tree(source, dek, head);
  if (!tree) return std::unexpected(std::move(tree.error()));

  // The path's pieces, empty ones dropped; `next_piece` yields them in order.
  std::size_t at = 0;
  auto next_piece = [&]() -> std::optional<std::string_view> {
    while (at < path.size()) {
      std::size_t slash = path.find('/', at);
      if (slash == std::string_view::npos) slash = path.size();
      const std::string_view piece = path.substr(at, slash - at);
      at = slash + 1;
      if (!piece.empty()) return piece;
    }
    return std::nullopt;
  };
  std::optional<std::string_view> piece = next_piece();
  if (!piece) return std::unexpected(GitError::not_found());

  Oid current = *tree;
  while (piece) {
    auto tree_object = detail::load_opened(source, dek, current, ObjectKind::Tree);
    if (!tree_object) return std::unexpected(std::move(tree_object.error()));
    const ByteSpan bytes = tree_object->content;

    // One pass: the first entry whose raw name equals the piece wins, but the whole tree must
    // still parse (an unparsable tree is Malformed even after a match).
    std::optional<format::TreeEntry> found;
    for (std::size_t pos = 0; pos < bytes.size();) {
      auto e = format::next_tree_entry(bytes, pos);
      if (!e) return std::unexpected(GitError::malformed());
      if (!found && e->name.size() == piece->size() && std::memcmp(e->name.data(), piece->data(), piece->size()) == 0) {
        found = *e;
      }
    }
    if (!found) return std::unexpected(GitError::not_found());
    piece = next_piece();
    const bool last = !piece;
    if (found->is_dir() == last) return std::unexpected(GitError::not_found());
    current = found->oid();
  }
  return load_enc(source, dek, current, ObjectKind::Blob);
}

}  // namespace vantrel::git::vc
