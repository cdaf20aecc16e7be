#include "vantrel_core_git/open_session.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "object_format.h"
#include "opened_object.h"
#include "vantrel_core_git/oid_table.h"
#include "vantrel_core_git/text.h"
#include "vantrel_core_git/text_hash.h"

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

// A hash of a name for a tree's index. Names are the repository's to choose, so the hash is
// seeded with a value this process chose at random and mixes every byte.
std::uint64_t name_hash(std::span<const std::uint8_t> name) {
  static const std::uint64_t seed = oid_hash_seed();
  return seeded_text_hash(name.data(), name.size(), seed);
}

// Below this many entries a scan is as quick as building an index.
constexpr std::size_t kIndexFrom = 32;

// Bytes kept as long as the session, in blocks: the plaintexts of the parsed trees, which their
// entries point into. A repository has about as many trees as folders, and each would otherwise
// be an allocation of its own, freed one by one when the open ends.
class ByteArena {
 public:
  // A copy of `bytes` that stays where it is until the arena is destroyed. std::bad_alloc as any
  // allocation.
  std::span<const std::uint8_t> keep(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kBlock / 4) {
      // A big one gets a block of its own, and the open block stays open.
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size()));
      std::memcpy(blocks_.back().get(), bytes.data(), bytes.size());
      return {blocks_.back().get(), bytes.size()};
    }
    if (bytes.size() > room_) {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
      next_ = blocks_.back().get();
      room_ = kBlock;
    }
    if (!bytes.empty()) std::memcpy(next_, bytes.data(), bytes.size());
    const std::span<const std::uint8_t> kept(next_, bytes.size());
    next_ += bytes.size();
    room_ -= bytes.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint8_t* next_ = nullptr;
  std::size_t room_ = 0;
};

// A verified tree, parsed once; its entries are entries[first, first + count) of the session's
// pool and point into the session's arena.
struct ParsedTree {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  // Open addressing over positions (plus one; 0 = empty) of the first entry of each name, a power
  // of two long and at most half full; built on the first lookup of a big tree.
  std::vector<std::uint32_t> index;
  // Positions in the order the entries' paths sort in; built when a listing needs it.
  std::unique_ptr<std::vector<std::uint32_t>> path_order;
  // Whether every name is a path piece that leads back to its own entry: valid UTF-8 (its text
  // is its bytes), not empty, without "/", and no other entry of the tree has the same name.
  enum class Pieces : std::uint8_t { Unknown, Yes, No } pieces = Pieces::Unknown;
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

// listed_before's path part for two paths known to agree on their first `from` bytes: negative,
// zero or positive as `a` sorts before, with or after `b`.
int compare_from(std::string_view a, std::string_view b, std::size_t from) {
  a.remove_prefix(from);
  b.remove_prefix(from);
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The order of two entries' keys: the name's bytes, followed by "/" for a folder (unsigned
// bytes, a proper prefix first).
int compare_keys(const format::TreeEntry& a, const format::TreeEntry& b) {
  const std::size_t n = std::min(a.name.size(), b.name.size());
  if (n != 0) {
    if (const int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c;
  }
  const auto at = [](const format::TreeEntry& e, std::size_t i) -> int {
    if (i < e.name.size()) return e.name[i];
    return i == e.name.size() && e.is_dir() ? '/' : -1;
  };
  for (std::size_t i = n;; ++i) {
    const int x = at(a, i), y = at(b, i);
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

}  // namespace

struct OpenSession::State {
  const CipherSource& source;
  const crypto::Dek& dek;
  Oid head;

  std::size_t loads = 0;
  std::size_t text_bytes = 0;
  std::optional<std::expected<CommitInfo, GitError>> commit;  // the head commit, once read

  // Everything this open knows of one id. A repository may name one id as two kinds (a folder's
  // tree also listed as a file, a commit as a blob), so the first fetch is recorded whatever it
  // was asked as, and a later ask as another kind is answered from the record, not fetched again.
  struct Known {
    enum class Fetch : std::uint8_t { None, Failed, Opened };
    enum class AsTree : std::uint8_t { Unknown, Parsed, Failed };
    Fetch fetch = Fetch::None;
    bool has_kind = false;  // Opened: the bytes hash to the id as `kind` (else as no kind)
    ObjectKind kind = ObjectKind::Blob;
    AsTree as_tree = AsTree::Unknown;
    std::uint32_t error = 0;  // Fetch::Failed: the failure, in `errors`
    std::uint32_t tree = 0;   // AsTree::Parsed: in `parsed_trees`; AsTree::Failed: in `errors`
    // How often the last listing named the id as a file: a blob named more than once is kept
    // until its last listed use, so that it is opened only once.
    std::uint32_t uses = 0;
  };
  OidTable<Known> known;
  std::vector<GitError> errors;
  ByteArena tree_bytes;                    // what the parsed trees' entries point into
  std::vector<std::uint8_t> tree_scratch;  // where each tree is opened before it is kept
  std::deque<ParsedTree> parsed_trees;     // a deque: a ParsedTree* stays valid while more are added
  std::vector<format::TreeEntry> entries;  // the entries of every parsed tree, tree by tree
  // Objects that opened but were asked as a kind they do not hash as, kept until they are asked
  // as their own kind. An open stops at its first failure, so this holds at most one object there.
  std::unordered_map<Oid, OpenedObject, OidHash> misasked;

  // A path listed k > 1 times (duplicate names) is read k times, always as its first entry,
  // whose id is known only once the path is resolved; its k uses are added then. (The listed
  // ids of the run were counted too: a kept blob may outlive its last use, never the reverse.)
  std::unordered_map<std::string, std::uint32_t, SeededTextHash, std::equal_to<>> repeated_paths;
  struct Kept {
    std::vector<std::uint8_t> bytes;
    std::uint32_t uses_left;
  };
  std::unordered_map<Oid, Kept, OidHash> kept_blobs;
  // For each file of the last listing, in listing order: the position in `entries` of the tree
  // entry a read of its path arrives at, when the walk proved that the path's pieces are the
  // names it walked (kNotDirect where it did not). Empty when the listing was sorted afterwards.
  static constexpr std::uint32_t kNotDirect = UINT32_MAX;
  std::vector<std::uint32_t> listed;
  // The directory part of the last path read and what it resolved to: reads come in listing
  // order, so consecutive paths mostly share it.
  std::string last_dir_text;
  std::optional<std::expected<Oid, GitError>> last_dir;

  // Fetches `id` as `kind` into `buffer` (see detail::fetch_into), once per id: the outcome is
  // recorded in `k`, `id`'s record, and a later ask is answered from it. Returns the verified
  // content inside `buffer`. Looks nothing up in `known`, so `k` stays valid.
  template <class Buffer>
  std::expected<format::ByteSpan, GitError> load_into(const Oid& id, Known& k, ObjectKind kind, Buffer& buffer) {
    if (k.fetch == Known::Fetch::Failed) return std::unexpected(errors[k.error]);
    if (k.fetch == Known::Fetch::Opened) {
      if (!k.has_kind || k.kind != kind) return std::unexpected(GitError::integrity_failed());
      if (auto kept = misasked.find(id); kept != misasked.end()) {
        format::ByteSpan content = kept->second.content;
        if constexpr (std::is_same_v<Buffer, std::vector<std::uint8_t>>) {
          buffer = std::move(kept->second.buffer);  // a moved vector keeps its storage
        } else {
          buffer.assign(content.begin(), content.end());
          content = std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
        }
        misasked.erase(kept);
        return content;
      }
      // Asked again as the kind it was handed out as: a blob read again by a caller that did not
      // list first, which keeps no copy.
    }
    ++loads;
    auto content = detail::fetch_into(source, dek, id, buffer);
    if (!content) {
      k.fetch = Known::Fetch::Failed;
      k.error = static_cast<std::uint32_t>(errors.size());
      errors.push_back(content.error());
      return std::unexpected(std::move(content.error()));
    }
    k.fetch = Known::Fetch::Opened;
    if (format::object_id(kind, *content) == id) {
      k.has_kind = true;
      k.kind = kind;
      return *content;
    }
    // The kind is enforced by the hash alone: find which kind, if any, the bytes are, and keep
    // them for an ask as that kind.
    for (ObjectKind other : {ObjectKind::Tree, ObjectKind::Blob, ObjectKind::Commit}) {
      if (other != kind && format::object_id(other, *content) == id) {
        k.has_kind = true;
        k.kind = other;
        OpenedObject object;
        if constexpr (std::is_same_v<Buffer, std::vector<std::uint8_t>>) {
          object.content = *content;
          object.buffer = std::move(buffer);  // a moved vector keeps its storage
        } else {
          object.buffer.assign(content->begin(), content->end());
          object.content = object.buffer;
        }
        misasked.insert_or_assign(id, std::move(object));
        break;
      }
    }
    buffer.clear();
    return std::unexpected(GitError::integrity_failed());
  }

  std::expected<OpenedObject, GitError> load(const Oid& id, ObjectKind kind) {
    OpenedObject object;
    auto content = load_into(id, known.get(id), kind, object.buffer);
    if (!content) return std::unexpected(std::move(content.error()));
    object.content = *content;
    return object;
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
    // One lookup: an id asked for as a tree is recorded whether it loads or not. No other lookup
    // until the last use of `k`.
    Known& k = known.get(id);
    if (k.as_tree == Known::AsTree::Parsed) return &parsed_trees[k.tree];
    if (k.as_tree == Known::AsTree::Failed) return std::unexpected(errors[k.tree]);
    auto content = load_into(id, k, ObjectKind::Tree, tree_scratch);
    std::optional<GitError> failure;
    if (!content) {
      failure = std::move(content.error());
    } else {
      const std::size_t first = entries.size();
      const format::ByteSpan bytes = tree_bytes.keep(*content);
      for (std::size_t pos = 0; pos < bytes.size();) {
        auto e = format::next_tree_entry(bytes, pos);
        if (!e) {
          failure = GitError::malformed();  // the whole tree must parse
          break;
        }
        entries.push_back(*e);
      }
      if (!failure) {
        parsed_trees.push_back(ParsedTree{
            static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(entries.size() - first), {}, nullptr});
        k.as_tree = Known::AsTree::Parsed;
        k.tree = static_cast<std::uint32_t>(parsed_trees.size() - 1);
        return &parsed_trees.back();
      }
      entries.resize(first);
    }
    k.as_tree = Known::AsTree::Failed;
    k.tree = static_cast<std::uint32_t>(errors.size());
    errors.push_back(*failure);
    return std::unexpected(std::move(*failure));
  }

  static bool same_name(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

  // Builds the index by name of a big tree; true when two of its entries share a name.
  bool build_index(ParsedTree& t) {
    const format::TreeEntry* begin = entries.data() + t.first;
    std::size_t slots = 64;
    while (slots < 2 * static_cast<std::size_t>(t.count)) slots *= 2;
    t.index.assign(slots, 0);
    bool repeated = false;
    for (std::uint32_t i = 0; i < t.count; ++i) {
      for (std::size_t h = name_hash(begin[i].name);; ++h) {
        std::uint32_t& slot = t.index[h & (slots - 1)];
        if (slot == 0) {
          slot = i + 1;
          break;
        }
        if (same_name(begin[slot - 1].name, begin[i].name)) {
          repeated = true;
          break;  // the first one wins
        }
      }
    }
    return repeated;
  }

  // The first entry of `t` named `name` (raw bytes), or nullptr. Valid until the next tree load.
  const format::TreeEntry* find(ParsedTree& t, std::string_view name) {
    const format::TreeEntry* begin = entries.data() + t.first;
    const std::span<const std::uint8_t> wanted(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    if (t.count < kIndexFrom) {
      for (const format::TreeEntry* e = begin; e != begin + t.count; ++e) {
        if (same_name(e->name, wanted)) return e;
      }
      return nullptr;
    }
    if (t.index.empty()) (void)build_index(t);
    for (std::size_t h = name_hash(wanted);; ++h) {
      const std::uint32_t slot = t.index[h & (t.index.size() - 1)];
      if (slot == 0) return nullptr;
      if (same_name(begin[slot - 1].name, wanted)) return begin + slot - 1;
    }
  }

  // Whether the names of `t` are path pieces (see ParsedTree::pieces). Then read_file of a path
  // the walk made from such names alone, from the root down, splits it into exactly those names
  // and finds, in each tree, the very entry the walk took.
  bool names_are_pieces(ParsedTree& t) {
    if (t.pieces != ParsedTree::Pieces::Unknown) return t.pieces == ParsedTree::Pieces::Yes;
    const format::TreeEntry* begin = entries.data() + t.first;
    bool yes = true;
    for (std::uint32_t i = 0; i < t.count && yes; ++i) {
      const auto& n = begin[i].name;
      const std::string_view text(reinterpret_cast<const char*>(n.data()), n.size());
      yes = !text.empty() && text.find('/') == std::string_view::npos && is_valid_utf8(text);
    }
    if (yes) yes = !has_repeated_name(t);
    t.pieces = yes ? ParsedTree::Pieces::Yes : ParsedTree::Pieces::No;
    return yes;
  }

  bool has_repeated_name(ParsedTree& t) {
    const format::TreeEntry* begin = entries.data() + t.first;
    // A tree git wrote is strictly ascending by its keys (the name, a folder's followed by "/").
    // Equal keys are then impossible, so a name can only repeat as a file and a folder; every key
    // between the file's "N" and the folder's "N/" begins with N and a byte below "/", so the
    // file, if any, is found walking back from the folder over such keys.
    bool ascending = true;
    for (std::uint32_t i = 1; i < t.count && ascending; ++i) ascending = compare_keys(begin[i - 1], begin[i]) < 0;
    if (ascending) {
      for (std::uint32_t j = 1; j < t.count; ++j) {
        if (!begin[j].is_dir()) continue;
        const auto& folder = begin[j].name;
        for (std::uint32_t i = j; i-- > 0;) {
          const auto& n = begin[i].name;
          if (n.size() < folder.size() || std::memcmp(n.data(), folder.data(), folder.size()) != 0) break;
          if (n.size() == folder.size()) return true;  // the file of the folder's name
          if (n[folder.size()] >= '/') break;
        }
      }
      return false;
    }
    if (t.count < kIndexFrom) {
      for (std::uint32_t j = 1; j < t.count; ++j) {
        for (std::uint32_t i = 0; i < j; ++i) {
          if (same_name(begin[i].name, begin[j].name)) return true;
        }
      }
      return false;
    }
    // The index a lookup would build anyway notices a repeated name as it goes.
    if (!t.index.empty()) t.index.clear();
    return build_index(t);
  }

  // What the walk learns of its own output's order, so that the listing need not compare whole
  // paths again: whether each appended file sorts after the one before it, and where a path
  // equals the one before it (duplicate names).
  struct WalkOrder {
    bool sorted = true;
    std::vector<std::size_t> repeats;  // positions in `out` whose path equals the one before
    // Once the output is out of order, append nothing more: the walk goes on only to load,
    // check and count, and the listing walks again in path order.
    bool stop_when_unsorted = false;
    // Visit each tree's entries in the order their paths sort in (see path_order), and leave the
    // listed uses as the first walk counted them.
    bool in_path_order = false;
    std::size_t files = 0;  // files met, appended or not
    // Where to note, for each file appended, the entry a read of its path arrives at (see
    // `listed`); nullptr: nothing is noted.
    std::vector<std::uint32_t>* listed = nullptr;
  };

  // The order in which the entries of `t` list: by converted name, a folder's name followed by
  // "/" (its paths continue with it), then by id; nullptr when that is the stored order. A walk
  // in this order lists in path order unless names hold "/" or are empty, or two folders share
  // a name; the walk's own check catches those.
  const std::uint32_t* path_order(ParsedTree& t) {
    if (t.count < 2) return nullptr;
    if (!t.path_order) {
      const format::TreeEntry* begin = entries.data() + t.first;
      bool all_valid = true;
      for (std::uint32_t i = 0; i < t.count && all_valid; ++i) {
        const auto& n = begin[i].name;
        all_valid = is_valid_utf8(std::string_view(reinterpret_cast<const char*>(n.data()), n.size()));
      }
      if (all_valid) {
        // The names are their own converted text: sort positions, comparing names in place.
        const auto before = [begin](std::uint32_t a, std::uint32_t b) {
          const int c = compare_keys(begin[a], begin[b]);
          return c != 0 ? c < 0 : begin[a].oid() < begin[b].oid();
        };
        auto order = std::make_unique<std::vector<std::uint32_t>>(t.count);
        for (std::uint32_t i = 0; i < t.count; ++i) (*order)[i] = i;
        if (std::is_sorted(order->begin(), order->end(), before)) {
          order->clear();
        } else {
          // Sorted on the first eight bytes of each key as one number (names hold no zero byte,
          // so a key padded with zeros still sorts before every longer key it begins), and only
          // where those agree on the whole key, then the id, then the position: the order a
          // stable sort by key and id gives, with most comparisons a single integer one.
          struct Ranked {
            std::uint64_t head;
            std::uint32_t at;
          };
          std::vector<Ranked> ranked(t.count);
          for (std::uint32_t i = 0; i < t.count; ++i) {
            const auto& name = begin[i].name;
            std::uint8_t bytes[8] = {};
            const std::size_t n = std::min<std::size_t>(name.size(), 8);
            if (n != 0) std::memcpy(bytes, name.data(), n);
            if (n < 8 && begin[i].is_dir()) bytes[n] = '/';
            std::uint64_t number = 0;
            for (const std::uint8_t b : bytes) number = number << 8 | b;
            ranked[i] = Ranked{number, i};
          }
          std::sort(ranked.begin(), ranked.end(), [&before](const Ranked& a, const Ranked& b) {
            if (a.head != b.head) return a.head < b.head;
            if (before(a.at, b.at)) return true;
            if (before(b.at, a.at)) return false;
            return a.at < b.at;
          });
          for (std::uint32_t i = 0; i < t.count; ++i) (*order)[i] = ranked[i].at;
        }
        t.path_order = std::move(order);
        return t.path_order->empty() ? nullptr : t.path_order->data();
      }
      struct Key {
        std::string text;
        Oid id;
        std::uint32_t at;
      };
      std::vector<Key> keys;
      keys.reserve(t.count);
      for (std::uint32_t i = 0; i < t.count; ++i) {
        const format::TreeEntry& e = entries[t.first + i];
        Key k{{}, e.oid(), i};
        append_utf8_lossy(k.text, e.name);
        if (e.is_dir()) k.text.push_back('/');
        keys.push_back(std::move(k));
      }
      const auto before = [](const Key& a, const Key& b) {
        const int c = a.text.compare(b.text);  // unsigned bytes, a proper prefix first
        return c != 0 ? c < 0 : a.id < b.id;
      };
      auto order = std::make_unique<std::vector<std::uint32_t>>();
      if (!std::is_sorted(keys.begin(), keys.end(), before)) {
        std::stable_sort(keys.begin(), keys.end(), before);
        order->reserve(t.count);
        for (const Key& k : keys) order->push_back(k.at);
      }
      t.path_order = std::move(order);
    }
    return t.path_order->empty() ? nullptr : t.path_order->data();
  }

  std::expected<void, GitError> walk(const Oid& id, std::string_view prefix, FileList& out,
                                     WalkOrder* order = nullptr) {
    // Depth-first pre-order with an explicit stack: nesting depth is set by the repository, so
    // it must not consume the call stack. All frames share one path buffer; a frame remembers
    // where its prefix ends.
    struct Frame {
      const ParsedTree* tree;
      std::size_t next;
      std::size_t prefix_len;
      const std::uint32_t* order;  // the order to visit the entries in; nullptr: as stored
      // The path of every entry of this tree is the names the walk took from the root, and a
      // read of it arrives at that entry (only noted for a listing from the root).
      bool direct;
    };
    const bool in_path_order = order && order->in_path_order;
    std::vector<Frame> stack;
    std::string path(prefix);
    std::size_t entries_seen = 0;
    std::size_t path_bytes = 0;
    // Bytes at the front of `path` untouched since the last file was appended: that file's path
    // and the next one agree on them, so only what follows needs comparing.
    const std::size_t first = out.size();
    std::size_t unchanged = path.size();

    std::vector<std::uint32_t>* const noted = order ? order->listed : nullptr;
    auto top = tree(id);
    if (!top) return std::unexpected(std::move(top.error()));
    stack.push_back(Frame{*top, 0, path.size(), in_path_order ? path_order(**top) : nullptr,
                          noted && prefix.empty() && names_are_pieces(**top)});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.tree->count) {
        stack.pop_back();
        continue;
      }
      // A copy: loading a subtree below may move the pool.
      const std::size_t at = f.order ? f.order[f.next] : f.next;
      ++f.next;
      const format::TreeEntry e = entries[f.tree->first + at];
      if (++entries_seen > kMaxListingEntries) {
        return std::unexpected(GitError::too_large(budget_text(kMaxListingEntries, "entries in the listing")));
      }
      path.resize(f.prefix_len);
      unchanged = std::min(unchanged, f.prefix_len);
      if (f.prefix_len != 0) path.push_back('/');
      append_utf8_lossy(path, e.name);
      const Oid entry_id = e.oid();
      if (e.is_dir()) {
        const bool direct = f.direct;
        auto sub = tree(entry_id);
        if (!sub) return std::unexpected(std::move(sub.error()));
        // `f` is dead from here
        stack.push_back(Frame{*sub, 0, path.size(), in_path_order ? path_order(**sub) : nullptr,
                              direct && names_are_pieces(**sub)});
      } else {
        path_bytes += path.size();
        if (path_bytes > kMaxListingPathBytes) {
          return std::unexpected(
              GitError::too_large(budget_text(kMaxListingPathBytes, "bytes of paths in the listing")));
        }
        if (order) ++order->files;
        if (order && !order->sorted && order->stop_when_unsorted) {
          ++known.get(entry_id).uses;
          continue;
        }
        if (order && order->sorted && out.size() > first) {
          const auto& [before, before_id] = out.back();
          const int c = compare_from(before, path, unchanged);
          if (c > 0 || (c == 0 && entry_id < before_id)) {
            order->sorted = false;  // the listing sorts, and finds duplicates, the slow way
          } else if (c == 0) {
            order->repeats.push_back(out.size());
          }
        }
        unchanged = path.size();
        out.emplace_back(path, entry_id);
        if (noted) noted->push_back(f.direct ? f.tree->first + static_cast<std::uint32_t>(at) : kNotDirect);
        if (!in_path_order) ++known.get(entry_id).uses;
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
      const format::TreeEntry* e = find(**t, piece);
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
    const format::TreeEntry* e = find(**t, place->name);
    if (!e || e->is_dir()) return std::unexpected(GitError::not_found());
    if (!repeated_paths.empty()) {
      if (auto it = repeated_paths.find(std::string(path)); it != repeated_paths.end()) {
        const Oid id = e->oid();
        known.get(id).uses += it->second;
        if (auto kept = kept_blobs.find(id); kept != kept_blobs.end()) kept->second.uses_left += it->second;
        repeated_paths.erase(it);
      }
    }
    return *e;
  }

  // A listed path that the walk did not prove (a name holding "/" or nothing, a repeated name,
  // trees out of order) may lead a read to another entry than the one listed: "a/" reads as
  // "a". That entry's blob gets one more use here, so that a copy of it is kept for this read
  // too; the listed entry keeps the use the walk gave it (a kept blob may outlive its last use,
  // never the reverse). Loads nothing: every tree such a read passes was walked.
  void count_unproved_reads(const FileList& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!listed.empty() && listed[i] != kNotDirect) continue;
      auto place = place_of(files[i].first);
      if (!place) continue;
      auto t = tree(place->dir);
      if (!t) continue;
      const format::TreeEntry* e = find(**t, place->name);
      if (e && !e->is_dir()) ++known.get(e->oid()).uses;
    }
  }

  // The bytes of blob `id`, alone in `out` (a std::vector<std::uint8_t> or a std::string). A blob
  // the last listing names more than once is kept until its last listed read.
  template <class Buffer>
  std::expected<void, GitError> blob(const Oid& id, Buffer& out) {
    if (auto kept = kept_blobs.find(id); kept != kept_blobs.end()) {
      out.assign(kept->second.bytes.begin(), kept->second.bytes.end());
      if (--kept->second.uses_left == 0) kept_blobs.erase(kept);
      return {};
    }
    Known& k = known.get(id);                                // no other lookup until the last use of `k`
    auto content = load_into(id, k, ObjectKind::Blob, out);  // a failure is answered from the record next time
    if (!content) return std::unexpected(std::move(content.error()));
    // Drop the nonce in front and the tag behind, where the object was opened in place;
    // shrinking keeps the allocation.
    const std::size_t n = content->size();
    const auto* front = reinterpret_cast<const std::uint8_t*>(out.data());
    if (n != 0 && content->data() != front) std::memmove(out.data(), content->data(), n);
    out.resize(n);
    if (k.uses > 1) kept_blobs.emplace(id, Kept{std::vector<std::uint8_t>(front, front + n), k.uses - 1});
    return {};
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
    : state_(std::make_unique<State>(State{source, dek, head})) {
  // Every object an open loads is one the source holds.
  state_->known.reserve(source.object_count_hint());
}

OpenSession::~OpenSession() = default;

std::expected<FileList, GitError> OpenSession::list_files() {
  state_->listed.clear();
  auto top = state_->root_tree();
  if (!top) return std::unexpected(std::move(top.error()));
  const auto forget = [this] {
    state_->known.for_each([](State::Known& k) { k.uses = 0; });
    state_->listed.clear();
  };
  forget();
  FileList files;
  State::WalkOrder order;
  order.stop_when_unsorted = true;
  order.listed = &state_->listed;
  if (auto r = state_->walk(*top, {}, files, &order); !r) {
    forget();
    return std::unexpected(std::move(r.error()));
  }
  if (!order.sorted) {
    // Trees not in git's order (git never writes them, anyone can): rather than sort whole paths,
    // which share long folder prefixes, walk again with each tree's entries in path order. Every
    // tree is loaded and the budget passed, so this walk cannot fail.
    files.clear();
    files.reserve(order.files);
    state_->listed.clear();
    state_->listed.reserve(order.files);
    order = State::WalkOrder{};
    order.in_path_order = true;
    order.listed = &state_->listed;
    if (auto r = state_->walk(*top, {}, files, &order); !r) {
      forget();
      return std::unexpected(std::move(r.error()));
    }
  }
  state_->repeated_paths.clear();
  if (order.sorted) {
    // A tree git wrote lists its entries in an order whose walk is already in path byte order:
    // the walk checked that as it went, and where paths repeat.
    for (std::size_t k = 0; k < order.repeats.size();) {
      const std::size_t start = order.repeats[k] - 1;
      std::size_t end = order.repeats[k] + 1;
      while (++k < order.repeats.size() && order.repeats[k] == end) ++end;
      state_->repeated_paths.emplace(files[start].first, static_cast<std::uint32_t>(end - start));
    }
    state_->count_unproved_reads(files);
    return files;
  }
  state_->listed.clear();  // the sort below moves the files; their reads go by path
  std::stable_sort(files.begin(), files.end(), listed_before);
  for (std::size_t i = 0; i < files.size();) {
    std::size_t j = i + 1;
    while (j < files.size() && files[j].first == files[i].first) ++j;
    if (j - i > 1) state_->repeated_paths.emplace(files[i].first, static_cast<std::uint32_t>(j - i));
    i = j;
  }
  state_->count_unproved_reads(files);
  return files;
}

std::expected<void, GitError> OpenSession::walk_tree(const Oid& id, std::string_view prefix, FileList& out) {
  return state_->walk(id, prefix, out);
}

std::expected<std::vector<std::uint8_t>, GitError> OpenSession::read_file(std::string_view path) {
  auto entry = state_->file_entry(path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::vector<std::uint8_t> bytes;
  if (auto r = state_->blob(entry->oid(), bytes); !r) return std::unexpected(std::move(r.error()));
  if (auto c = state_->charge(bytes.size()); !c) return std::unexpected(std::move(c.error()));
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
  if (auto r = state_->blob(out.id, out.bytes); !r) return std::unexpected(std::move(r.error()));
  if (auto c = state_->charge(out.bytes.size()); !c) return std::unexpected(std::move(c.error()));
  return out;
}

std::expected<ListedFile, GitError> OpenSession::read_listed(std::size_t i, std::string_view path) {
  ListedFile out;
  const auto& listed = state_->listed;
  if (i >= listed.size() || listed[i] == State::kNotDirect) {
    auto entry = state_->file_entry(path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.id = entry->oid();
    out.submodule = entry->is_submodule();
  } else {
    // The walk proved that `path` leads to this entry through trees this open has loaded.
    const format::TreeEntry& e = state_->entries[listed[i]];
    out.id = e.oid();
    out.submodule = e.is_submodule();
  }
  if (out.submodule) return out;
  if (auto r = state_->blob(out.id, out.bytes); !r) return std::unexpected(std::move(r.error()));
  if (auto c = state_->charge(out.bytes.size()); !c) return std::unexpected(std::move(c.error()));
  return out;
}

std::expected<CommitInfo, GitError> OpenSession::head_commit() { return state_->head_commit(); }

std::size_t OpenSession::objects_loaded() const { return state_->loads; }

}  // namespace vantrel::git::vc
