#include "vantrel_core_git/tree_diff.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "vantrel_core_git/line_diff.h"

namespace vantrel::git::history {
namespace {

using Result = std::expected<void, GitError>;

// git's tree order: names compared bytewise, a directory's name as if followed by "/".
int compare_entries(const TreeEntry& a, const TreeEntry& b) {
  const std::size_t n = std::min(a.name.size(), b.name.size());
  if (const int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c;
  const auto next = [n](const TreeEntry& e) -> unsigned {
    if (e.name.size() > n) return static_cast<unsigned char>(e.name[n]);
    return is_dir_mode(e.mode) ? '/' : 0;
  };
  const unsigned ca = next(a), cb = next(b);
  return ca < cb ? -1 : ca > cb ? 1 : 0;
}

std::string join(std::string_view prefix, std::string_view name) {
  std::string p;
  p.reserve(prefix.size() + 1 + name.size());
  if (!prefix.empty()) {
    p += prefix;
    p += '/';
  }
  p += name;
  return p;
}

class Differ {
 public:
  Differ(HistoryReader& reader, std::vector<FileChange>& out) : reader_(reader), out_(out) {}

  Result trees(const Tree* old_tree, const Tree* new_tree, const std::string& prefix) {
    static const Tree kEmpty;
    const Tree& a = old_tree ? *old_tree : kEmpty;
    const Tree& b = new_tree ? *new_tree : kEmpty;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
      const int c = i == a.size() ? 1 : j == b.size() ? -1 : compare_entries(a[i], b[j]);
      if (c < 0) {
        if (auto r = one_side(a[i++], prefix, true); !r) return r;
      } else if (c > 0) {
        if (auto r = one_side(b[j++], prefix, false); !r) return r;
      } else {
        const TreeEntry& x = a[i++];
        const TreeEntry& y = b[j++];
        if (x.id == y.id && x.mode == y.mode) continue;  // the same: never opened
        const std::string path = join(prefix, x.name);
        if (is_dir_mode(x.mode)) {
          auto ta = open(x.id);
          if (!ta) return std::unexpected(ta.error());
          auto tb = open(y.id);
          if (!tb) return std::unexpected(tb.error());
          if (auto r = trees(ta->get(), tb->get(), path); !r) return r;
        } else {
          const bool type_changed = (x.mode & 0170000) != (y.mode & 0170000);
          if (auto r = add(FileChange{.status = type_changed ? 'T' : 'M',
                                      .old_path = path,
                                      .new_path = path,
                                      .old_id = x.id,
                                      .new_id = y.id,
                                      .old_mode = x.mode,
                                      .new_mode = y.mode});
              !r)
            return r;
        }
      }
    }
    return {};
  }

  std::expected<std::shared_ptr<const Tree>, GitError> open(const Oid& id) {
    if (++opened_ > kMaxTreesOpened) {
      return std::unexpected(GitError::too_large("more than " + std::to_string(kMaxTreesOpened) + " trees in one diff"));
    }
    return reader_.tree(id);
  }

 private:
  // An entry on one side only: a file, or every file below a directory.
  Result one_side(const TreeEntry& e, const std::string& prefix, bool removed) {
    const std::string path = join(prefix, e.name);
    if (is_dir_mode(e.mode)) {
      auto t = open(e.id);
      if (!t) return std::unexpected(t.error());
      return removed ? trees(t->get(), nullptr, path) : trees(nullptr, t->get(), path);
    }
    FileChange c{.status = removed ? 'D' : 'A'};
    if (removed) {
      c.old_path = path;
      c.old_id = e.id;
      c.old_mode = e.mode;
    } else {
      c.new_path = path;
      c.new_id = e.id;
      c.new_mode = e.mode;
    }
    return add(std::move(c));
  }

  Result add(FileChange c) {
    if (out_.size() >= kMaxChangedFiles) {
      return std::unexpected(
          GitError::too_large("more than " + std::to_string(kMaxChangedFiles) + " changed files in one commit"));
    }
    out_.push_back(std::move(c));
    return {};
  }

  HistoryReader& reader_;
  std::vector<FileChange>& out_;
  std::size_t opened_ = 0;
};

// --- Renames -------------------------------------------------------------------------------

constexpr int kMaxScore = 60000;
constexpr int kMinScore = kMaxScore / 2;  // 50 %
constexpr std::size_t kCandidatesPerFile = 4;

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file's content as spans: runs of bytes cut after each line feed or after 64 bytes, each
// hashed; the total length per hash value, sorted by hash. Two files share what their spans
// share. (CR before LF is not counted in text.)
using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (hash, bytes)

Spans hash_spans(const std::vector<std::uint8_t>& data) {
  constexpr std::uint32_t kHashBase = 107927;
  const bool text = !is_binary(data);
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  std::uint32_t accum1 = 0, accum2 = 0, n = 0;
  const std::size_t size = data.size();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t c = data[i];
    const std::uint32_t old1 = accum1;
    if (text && c == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    accum1 = (accum1 << 7) ^ (accum2 >> 25);
    accum2 = (accum2 << 7) ^ (old1 >> 25);
    accum1 += c;
    if (++n < 64 && c != '\n') continue;
    counts[(accum1 + accum2 * 0x61) % kHashBase] += n;
    n = accum1 = accum2 = 0;
  }
  // A last run without a line feed that is shorter than a span is not counted, as git counts.
  Spans spans(counts.begin(), counts.end());
  std::sort(spans.begin(), spans.end());
  return spans;
}

// How much of `dst` is copied from `src`, scaled to kMaxScore by the larger size.
int similarity(const std::vector<std::uint8_t>& src, const Spans& src_spans, const std::vector<std::uint8_t>& dst,
               const Spans& dst_spans) {
  const std::size_t max_size = std::max(src.size(), dst.size());
  const std::size_t base_size = std::min(src.size(), dst.size());
  if (max_size == 0) return kMaxScore;
  // Too different in size to reach the minimum: not compared.
  if (max_size * (kMaxScore - kMinScore) < (max_size - base_size) * kMaxScore) return 0;
  std::uint64_t copied = 0;
  std::size_t i = 0, j = 0;
  while (i < src_spans.size() && j < dst_spans.size()) {
    if (src_spans[i].first < dst_spans[j].first) {
      ++i;
    } else if (src_spans[i].first > dst_spans[j].first) {
      ++j;
    } else {
      copied += std::min(src_spans[i].second, dst_spans[j].second);
      ++i;
      ++j;
    }
  }
  return static_cast<int>(copied * kMaxScore / max_size);
}

bool is_regular(std::uint32_t mode) { return (mode & 0170000) == 0100000; }

void find_renames(HistoryReader& reader, std::vector<FileChange>& changes) {
  std::vector<std::size_t> src, dst;  // positions of removed and added files
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].status == 'D') src.push_back(i);
    if (changes[i].status == 'A') dst.push_back(i);
  }
  if (src.empty() || dst.empty()) return;

  std::vector<int> pair_of(changes.size(), -1);  // dst position -> src position
  std::vector<char> src_used(changes.size(), 0);
  std::vector<int> score_of(changes.size(), 0);

  // Exact renames: the same content; among several, one of the same base name first.
  std::unordered_multimap<Oid, std::size_t, SeededOidHash> by_id;
  for (std::size_t s : src) by_id.emplace(changes[s].old_id, s);
  for (std::size_t d : dst) {
    auto [lo, hi] = by_id.equal_range(changes[d].new_id);
    std::size_t best = SIZE_MAX;
    for (auto it = lo; it != hi; ++it) {
      const std::size_t s = it->second;
      if (src_used[s]) continue;
      if ((changes[s].old_mode & 0170000) != (changes[d].new_mode & 0170000)) continue;
      if (best == SIZE_MAX || (base_name(changes[s].old_path) == base_name(changes[d].new_path) &&
                               base_name(changes[best].old_path) != base_name(changes[d].new_path))) {
        best = s;
      }
    }
    if (best != SIZE_MAX) {
      src_used[best] = 1;
      pair_of[d] = static_cast<int>(best);
      score_of[d] = kMaxScore;
    }
  }

  // Inexact renames among regular files left over: the best candidates per added file, then all
  // of them from the highest score down, each file taken once.
  std::vector<std::size_t> left_src, left_dst;
  for (std::size_t s : src)
    if (!src_used[s] && is_regular(changes[s].old_mode)) left_src.push_back(s);
  for (std::size_t d : dst)
    if (pair_of[d] < 0 && is_regular(changes[d].new_mode)) left_dst.push_back(d);
  if (!left_src.empty() && !left_dst.empty() && left_src.size() * left_dst.size() <= kMaxRenamePairs) {
    struct Loaded {
      std::shared_ptr<const std::vector<std::uint8_t>> bytes;
      Spans spans;
      bool ok = false;
    };
    auto load = [&](const Oid& id) {
      Loaded l;
      auto b = reader.blob(id);
      if (!b) return l;  // an unreadable version is never a rename
      l.bytes = *b;
      l.spans = hash_spans(**b);
      l.ok = true;
      return l;
    };
    std::vector<Loaded> srcs;
    for (std::size_t s : left_src) srcs.push_back(load(changes[s].old_id));
    struct Candidate {
      int score, name_score;
      std::size_t s, d;
    };
    std::vector<Candidate> all;
    for (std::size_t d : left_dst) {
      const Loaded dl = load(changes[d].new_id);
      if (!dl.ok) continue;
      std::vector<Candidate> mine;
      for (std::size_t k = 0; k < left_src.size(); ++k) {
        if (!srcs[k].ok) continue;
        const int score = similarity(*srcs[k].bytes, srcs[k].spans, *dl.bytes, dl.spans);
        if (score < kMinScore) continue;
        const int name_score = base_name(changes[left_src[k]].old_path) == base_name(changes[d].new_path);
        mine.push_back(Candidate{score, name_score, left_src[k], d});
      }
      std::stable_sort(mine.begin(), mine.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
      if (mine.size() > kCandidatesPerFile) mine.resize(kCandidatesPerFile);
      all.insert(all.end(), mine.begin(), mine.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
      return a.score != b.score ? a.score > b.score : a.name_score > b.name_score;
    });
    for (const Candidate& c : all) {
      if (pair_of[c.d] >= 0 || src_used[c.s]) continue;
      src_used[c.s] = 1;
      pair_of[c.d] = static_cast<int>(c.s);
      score_of[c.d] = c.score;
    }
  }

  // A rename stands where its added file stood; its removed file goes.
  std::vector<FileChange> out;
  out.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].status == 'D' && src_used[i]) continue;
    if (pair_of[i] >= 0) {
      const FileChange& s = changes[static_cast<std::size_t>(pair_of[i])];
      FileChange r = changes[i];
      r.status = 'R';
      r.old_path = s.old_path;
      r.old_id = s.old_id;
      r.old_mode = s.old_mode;
      r.similarity = score_of[i] * 100 / kMaxScore;
      out.push_back(std::move(r));
      continue;
    }
    out.push_back(std::move(changes[i]));
  }
  changes = std::move(out);
}

}  // namespace

std::expected<std::vector<FileChange>, GitError> diff_trees(HistoryReader& reader, const std::optional<Oid>& old_tree,
                                                            const Oid& new_tree, const TreeDiffOptions& options) {
  std::vector<FileChange> out;
  if (old_tree && *old_tree == new_tree) return out;
  Differ differ(reader, out);
  std::shared_ptr<const Tree> a, b;
  if (old_tree) {
    auto t = differ.open(*old_tree);
    if (!t) return std::unexpected(t.error());
    a = *t;
  }
  auto t = differ.open(new_tree);
  if (!t) return std::unexpected(t.error());
  b = *t;
  if (auto r = differ.trees(a.get(), b.get(), std::string()); !r) return std::unexpected(r.error());
  if (options.renames) find_renames(reader, out);
  return out;
}

std::string quote_path(std::string_view path) {
  bool plain = true;
  for (const unsigned char c : path) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(path);
  std::string q = "\"";
  for (const unsigned char c : path) {
    switch (c) {
      case '\a': q += "\\a"; break;
      case '\b': q += "\\b"; break;
      case '\t': q += "\\t"; break;
      case '\n': q += "\\n"; break;
      case '\v': q += "\\v"; break;
      case '\f': q += "\\f"; break;
      case '\r': q += "\\r"; break;
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          q += '\\';
          q += static_cast<char>('0' + ((c >> 6) & 7));
          q += static_cast<char>('0' + ((c >> 3) & 7));
          q += static_cast<char>('0' + (c & 7));
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  q += '"';
  return q;
}

}  // namespace vantrel::git::history
