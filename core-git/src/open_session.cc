#include "vantrel_core_git/open_session.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "object_format.h"
#include "opened_object.h"
#include "vantrel_core_git/text.h"

namespace vantrel::git::vc {
namespace {

using detail::OpenedObject;

// Ids of loaded objects are SHA-1 digests, so their first bytes are already evenly spread.
// (An id an attacker picks freely is one that fails to load, and the first failure ends the open.)
struct OidHash {
  std::size_t operator()(const Oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

// Below this many entries a scan is as quick as building an index.
constexpr std::size_t kIndexFrom = 32;

// A verified tree, parsed once; the entries point into `object`.
struct ParsedTree {
  OpenedObject object;
  std::vector<format::TreeEntry> entries;
  // Name -> position of the first entry with that name; built on the first lookup of a big tree.
  std::unordered_map<std::string_view, std::uint32_t> index;
  bool indexed = false;

  const format::TreeEntry* find(std::string_view name) {
    if (entries.size() < kIndexFrom) {
      for (const auto& e : entries) {
        if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
      }
      return nullptr;
    }
    if (!indexed) {
      index.reserve(entries.size());
      for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const auto& n = entries[i].name;
        index.emplace(std::string_view(reinterpret_cast<const char*>(n.data()), n.size()), i);  // first one wins
      }
      indexed = true;
    }
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &entries[it->second];
  }
};

std::string budget_text(std::size_t limit, const char* what) {
  return "more than " + std::to_string(limit) + " " + what;
}

// Path order of the listing: whole-path bytes as unsigned bytes (a proper prefix first), then
// the id.
bool listed_before(const std::pair<std::string, Oid>& a, const std::pair<std::string, Oid>& b) {
  const std::size_t n = std::min(a.first.size(), b.first.size());
  const int c = n ? std::memcmp(a.first.data(), b.first.data(), n) : 0;
  if (c != 0) return c < 0;
  if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
  return a.second < b.second;
}

}  // namespace

struct OpenSession::State {
  const CipherSource& source;
  const crypto::Dek& dek;
  Oid head;

  std::size_t loads = 0;
  std::size_t text_bytes = 0;
  std::optional<std::expected<CommitInfo, GitError>> commit;  // the head commit, once read
  std::unordered_map<Oid, std::expected<std::unique_ptr<ParsedTree>, GitError>, OidHash> trees;
  // How often the last listing named each file id, and the bytes of a blob named more than
  // once, kept until its last listed use so that it is opened only once.
  std::unordered_map<Oid, std::uint32_t, OidHash> file_uses;
  // A path listed k > 1 times (duplicate names) is read k times, always as its first entry,
  // whose id is known only once the path is resolved; its k uses are added then. (The listed
  // ids of the run were counted too: a kept blob may outlive its last use, never the reverse.)
  std::unordered_map<std::string, std::uint32_t> repeated_paths;
  struct Kept {
    std::vector<std::uint8_t> bytes;
    std::uint32_t uses_left;
  };
  std::unordered_map<Oid, Kept, OidHash> kept_blobs;
  std::unordered_map<Oid, GitError, OidHash> failed_blobs;
  // The directory part of the last path read and what it resolved to: reads come in listing
  // order, so consecutive paths mostly share it.
  std::string last_dir_text;
  std::optional<std::expected<Oid, GitError>> last_dir;

  // What the first fetch of each id showed, whatever kind it was asked as. The caches below are
  // per kind (trees, the head commit, blobs), and a repository may name one id as two kinds (a
  // folder's tree also listed as a file, the head commit as a blob); such an ask is answered from
  // here instead of being fetched again.
  struct Fetched {
    std::optional<GitError> error;  // the fetch or the opening failed (NotFound, DecryptFailed, the source's)
    std::optional<ObjectKind> kind;  // the kind the bytes hash to the id as, if any
  };
  std::unordered_map<Oid, Fetched, OidHash> fetched;
  // Objects that opened but were asked as a kind they do not hash as, kept until they are asked
  // as their own kind. An open stops at its first failure, so this holds at most one object there.
  std::unordered_map<Oid, OpenedObject, OidHash> misasked;

  std::expected<OpenedObject, GitError> load(const Oid& id, ObjectKind kind) {
    const auto seen = fetched.find(id);
    if (seen != fetched.end()) {
      if (seen->second.error) return std::unexpected(*seen->second.error);
      if (seen->second.kind != kind) return std::unexpected(GitError::integrity_failed());
      if (auto kept = misasked.find(id); kept != misasked.end()) {
        OpenedObject object = std::move(kept->second);
        misasked.erase(kept);
        return object;
      }
      // Asked again as the kind it was handed out as: a blob read again by a caller that did not
      // list first, which keeps no copy.
    }
    ++loads;
    auto object = detail::fetch_opened(source, dek, id);
    if (!object) {
      fetched.insert_or_assign(id, Fetched{object.error(), std::nullopt});
      return std::unexpected(std::move(object.error()));
    }
    if (format::object_id(kind, object->content) == id) {
      fetched.insert_or_assign(id, Fetched{std::nullopt, kind});
      return object;
    }
    // The kind is enforced by the hash alone: find which kind, if any, the bytes are.
    Fetched record;
    for (ObjectKind other : {ObjectKind::Tree, ObjectKind::Blob, ObjectKind::Commit}) {
      if (other != kind && format::object_id(other, object->content) == id) {
        record.kind = other;
        misasked.insert_or_assign(id, std::move(*object));
        break;
      }
    }
    fetched.insert_or_assign(id, record);
    return std::unexpected(GitError::integrity_failed());
  }

  const std::expected<CommitInfo, GitError>& head_commit() {
    if (!commit) {
      auto loaded = load(head, ObjectKind::Commit);
      if (!loaded) {
        commit = std::unexpected(std::move(loaded.error()));
      } else if (auto parsed = format::parse_commit(loaded->content); !parsed) {
        // Parsed in full: a commit that does not parse is Malformed though only its tree is used.
        commit = std::unexpected(GitError::malformed());
      } else {
        CommitInfo info;
        info.id = head;
        info.tree = parsed->tree;
        info.parents = std::move(parsed->parents);
        info.author = utf8_lossy(parsed->author_name);
        info.message = utf8_lossy(parsed->message);
        format::trim_unicode_space(info.message);
        commit = std::move(info);
      }
    }
    return *commit;
  }

  std::expected<Oid, GitError> root_tree() {
    const auto& c = head_commit();
    if (!c) return std::unexpected(c.error());
    return c->tree;
  }

  std::expected<ParsedTree*, GitError> tree(const Oid& id) {
    auto it = trees.find(id);
    if (it == trees.end()) {
      std::expected<std::unique_ptr<ParsedTree>, GitError> slot = std::unexpected(GitError::not_found());
      auto loaded = load(id, ObjectKind::Tree);
      if (!loaded) {
        slot = std::unexpected(std::move(loaded.error()));
      } else {
        auto parsed = std::make_unique<ParsedTree>();
        parsed->object = std::move(*loaded);
        const format::ByteSpan bytes = parsed->object.content;
        bool ok = true;
        for (std::size_t pos = 0; pos < bytes.size();) {
          auto e = format::next_tree_entry(bytes, pos);
          if (!e) {
            ok = false;
            break;
          }
          parsed->entries.push_back(*e);
        }
        if (ok) {
          slot = std::move(parsed);
        } else {
          slot = std::unexpected(GitError::malformed());  // the whole tree must parse
        }
      }
      it = trees.emplace(id, std::move(slot)).first;
    }
    if (!it->second) return std::unexpected(it->second.error());
    return it->second->get();
  }

  std::expected<void, GitError> walk(const Oid& id, std::string_view prefix, FileList& out) {
    // Depth-first pre-order with an explicit stack: nesting depth is set by the repository, so
    // it must not consume the call stack. All frames share one path buffer; a frame remembers
    // where its prefix ends.
    struct Frame {
      const ParsedTree* tree;
      std::size_t next;
      std::size_t prefix_len;
    };
    std::vector<Frame> stack;
    std::string path(prefix);
    std::size_t entries_seen = 0;
    std::size_t path_bytes = 0;

    auto top = tree(id);
    if (!top) return std::unexpected(std::move(top.error()));
    stack.push_back(Frame{*top, 0, path.size()});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.tree->entries.size()) {
        stack.pop_back();
        continue;
      }
      const format::TreeEntry& e = f.tree->entries[f.next++];
      if (++entries_seen > kMaxListingEntries) {
        return std::unexpected(GitError::too_large(budget_text(kMaxListingEntries, "entries in the listing")));
      }
      path.resize(f.prefix_len);
      if (f.prefix_len != 0) path.push_back('/');
      append_utf8_lossy(path, e.name);
      const Oid entry_id = e.oid();
      if (e.is_dir()) {
        auto sub = tree(entry_id);
        if (!sub) return std::unexpected(std::move(sub.error()));
        stack.push_back(Frame{*sub, 0, path.size()});  // `f` and `e` are dead from here
      } else {
        path_bytes += path.size();
        if (path_bytes > kMaxListingPathBytes) {
          return std::unexpected(
              GitError::too_large(budget_text(kMaxListingPathBytes, "bytes of paths in the listing")));
        }
        out.emplace_back(path, entry_id);
        ++file_uses[entry_id];
      }
    }
    return {};
  }

  // The tree that holds the last piece of `path`, and that piece (or NotFound for no piece).
  struct Place {
    Oid dir;
    std::string_view name;
  };
  std::expected<Place, GitError> place_of(std::string_view path) {
    auto top = root_tree();
    if (!top) return std::unexpected(std::move(top.error()));

    // The last non-empty piece; everything before it is the directory part.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::unexpected(GitError::not_found());
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(begin, end - begin);
    const std::string_view dir_text = path.substr(0, begin);

    if (!last_dir || dir_text != last_dir_text) {
      last_dir_text.assign(dir_text);
      last_dir = resolve_dir(*top, dir_text);
    }
    if (!*last_dir) return std::unexpected(last_dir->error());
    return Place{**last_dir, name};
  }

  // Follows the pieces of `dir_text` from `current`; each must name a directory.
  std::expected<Oid, GitError> resolve_dir(Oid current, std::string_view dir_text) {
    for (std::size_t at = 0; at < dir_text.size();) {
      std::size_t slash = dir_text.find('/', at);
      if (slash == std::string_view::npos) slash = dir_text.size();
      const std::string_view piece = dir_text.substr(at, slash - at);
      at = slash + 1;
      if (piece.empty()) continue;
      auto t = tree(current);
      if (!t) return std::unexpected(std::move(t.error()));
      const format::TreeEntry* e = (*t)->find(piece);
      if (!e || !e->is_dir()) return std::unexpected(GitError::not_found());
      current = e->oid();
    }
    return current;
  }

  // The entry `path` names, which must not be a directory.
  std::expected<format::TreeEntry, GitError> file_entry(std::string_view path) {
    auto place = place_of(path);
    if (!place) return std::unexpected(std::move(place.error()));
    auto t = tree(place->dir);
    if (!t) return std::unexpected(std::move(t.error()));
    const format::TreeEntry* e = (*t)->find(place->name);
    if (!e || e->is_dir()) return std::unexpected(GitError::not_found());
    if (!repeated_paths.empty()) {
      if (auto it = repeated_paths.find(std::string(path)); it != repeated_paths.end()) {
        const Oid id = e->oid();
        file_uses[id] += it->second;
        if (auto kept = kept_blobs.find(id); kept != kept_blobs.end()) kept->second.uses_left += it->second;
        repeated_paths.erase(it);
      }
    }
    return *e;
  }

  std::expected<std::vector<std::uint8_t>, GitError> blob(const Oid& id) {
    if (auto kept = kept_blobs.find(id); kept != kept_blobs.end()) {
      std::vector<std::uint8_t> copy = kept->second.bytes;
      if (--kept->second.uses_left == 0) kept_blobs.erase(kept);
      return copy;
    }
    if (auto failed = failed_blobs.find(id); failed != failed_blobs.end()) return std::unexpected(failed->second);
    auto loaded = load(id, ObjectKind::Blob);
    if (!loaded) {
      failed_blobs.emplace(id, loaded.error());
      return std::unexpected(std::move(loaded.error()));
    }
    // Drop the nonce in front and the tag behind; shrinking keeps the allocation.
    std::vector<std::uint8_t> bytes = std::move(loaded->buffer);
    const std::size_t n = loaded->content.size();
    if (n != 0 && loaded->content.data() != bytes.data()) std::memmove(bytes.data(), loaded->content.data(), n);
    bytes.resize(n);
    if (auto uses = file_uses.find(id); uses != file_uses.end() && uses->second > 1) {
      kept_blobs.emplace(id, Kept{bytes, uses->second - 1});
    }
    return bytes;
  }

  std::expected<void, GitError> charge(std::size_t n) {
    text_bytes += n;
    if (text_bytes > kMaxFileTextBytes) {
      return std::unexpected(GitError::too_large(budget_text(kMaxFileTextBytes, "bytes of file contents")));
    }
    return {};
  }
};

OpenSession::OpenSession(const CipherSource& source, const crypto::Dek& dek, const Oid& head)
    : state_(std::make_unique<State>(State{source, dek, head})) {}

OpenSession::~OpenSession() = default;

std::expected<FileList, GitError> OpenSession::list_files() {
  auto top = state_->root_tree();
  if (!top) return std::unexpected(std::move(top.error()));
  state_->file_uses.clear();
  FileList files;
  if (auto r = state_->walk(*top, {}, files); !r) {
    state_->file_uses.clear();
    return std::unexpected(std::move(r.error()));
  }
  // A tree git wrote lists its entries in an order whose walk is already in path byte order, so
  // the common case is one linear check.
  if (!std::is_sorted(files.begin(), files.end(), listed_before)) {
    std::stable_sort(files.begin(), files.end(), listed_before);
  }
  state_->repeated_paths.clear();
  for (std::size_t i = 0; i < files.size();) {
    std::size_t j = i + 1;
    while (j < files.size() && files[j].first == files[i].first) ++j;
    if (j - i > 1) state_->repeated_paths.emplace(files[i].first, static_cast<std::uint32_t>(j - i));
    i = j;
  }
  return files;
}

std::expected<void, GitError> OpenSession::walk_tree(const Oid& id, std::string_view prefix, FileList& out) {
  return state_->walk(id, prefix, out);
}

std::expected<std::vector<std::uint8_t>, GitError> OpenSession::read_file(std::string_view path) {
  auto entry = state_->file_entry(path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto bytes = state_->blob(entry->oid());
  if (!bytes) return bytes;
  if (auto c = state_->charge(bytes->size()); !c) return std::unexpected(std::move(c.error()));
  return bytes;
}

std::expected<FileRead, GitError> OpenSession::read(std::string_view path) {
  auto entry = state_->file_entry(path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  FileRead out;
  out.id = entry->oid();
  if (entry->is_submodule()) {
    out.submodule = true;
    return out;
  }
  auto bytes = state_->blob(out.id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto c = state_->charge(bytes->size()); !c) return std::unexpected(std::move(c.error()));
  out.bytes = std::move(*bytes);
  return out;
}

std::expected<CommitInfo, GitError> OpenSession::head_commit() { return state_->head_commit(); }

std::size_t OpenSession::objects_loaded() const { return state_->loads; }

}  // namespace vantrel::git::vc
