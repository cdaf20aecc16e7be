// The search engine: the corpus's identical texts, the literal and regular-expression finders,
// and the line-by-line counting that makes the tools' figures.
#include "vantrel_desktop/core/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "search_finders.h"

namespace vantrel::desktop::search {
namespace {

// ---- the corpus

std::uint64_t text_hash(std::string_view t) {
  // FNV-1a over 8-byte words: only texts of equal size are hashed, and equal hashes are compared
  // byte for byte, so a weak mix is enough.
  std::uint64_t h = 1469598103934665603ull ^ t.size();
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < t.size(); ++i) h = (h ^ static_cast<unsigned char>(t[i])) * 1099511628211ull;
  return h;
}

}  // namespace

Corpus::Corpus(std::vector<File> files, std::shared_ptr<const void> keep) : files_(std::move(files)), keep_(std::move(keep)) {
  text_of_.assign(files_.size(), 0);
  // Only texts whose size another text shares can be equal; most sizes are unique.
  std::unordered_map<std::size_t, std::uint32_t> size_count;
  size_count.reserve(files_.size());
  for (const File& f : files_) ++size_count[f.text.size()];
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_hash;  // hash -> distinct texts
  std::vector<std::string_view> distinct_text;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string_view t = files_[i].text;
    std::optional<std::uint32_t> same;
    if (size_count[t.size()] > 1) {
      auto& bucket = by_hash[text_hash(t) ^ (t.size() * 0x9E3779B97F4A7C15ull)];
      for (std::uint32_t d : bucket) {
        const std::string_view o = distinct_text[d];
        if (o.size() == t.size() && (o.data() == t.data() || std::memcmp(o.data(), t.data(), t.size()) == 0)) {
          same = d;
          break;
        }
      }
      if (!same) bucket.push_back(static_cast<std::uint32_t>(distinct_text.size()));
    }
    if (same) {
      text_of_[i] = *same;
      ++uses_[*same];
      continue;
    }
    text_of_[i] = static_cast<std::uint32_t>(distinct_text.size());
    distinct_text.push_back(t);
    uses_.push_back(1);
    const std::size_t probe = std::min(t.size(), kBinaryProbeBytes);
    binary_.push_back(std::memchr(t.data(), '\0', probe) != nullptr ? 1 : 0);
  }
  distinct_ = distinct_text.size();
}

// ---- globs

namespace {

// `glob` against all of `s`: "*" any run without "/", "**" any run, "?" one byte but "/".
bool glob_match(std::string_view glob, std::string_view s) {
  std::size_t g = 0, i = 0;
  std::size_t star_g = std::string_view::npos, star_i = 0;
  bool star_crosses = false;
  while (i < s.size()) {
    if (g < glob.size() && glob[g] == '*') {
      const bool crosses = g + 1 < glob.size() && glob[g + 1] == '*';
      g += crosses ? 2 : 1;
      // "**/" also matches no folder at all.
      if (crosses && g < glob.size() && glob[g] == '/') {
        if (glob_match(glob.substr(g + 1), s.substr(i))) return true;
      }
      star_g = g, star_i = i, star_crosses = crosses;
      continue;
    }
    if (g < glob.size() && (glob[g] == s[i] || (glob[g] == '?' && s[i] != '/'))) {
      ++g, ++i;
      continue;
    }
    if (star_g != std::string_view::npos && (star_crosses || s[star_i] != '/')) {
      g = star_g, i = ++star_i;
      continue;
    }
    return false;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

// A glob without "/" names a file or folder anywhere; one with "/" a path from the top (a
// leading "/" is dropped). A folder that matches takes everything under it.
bool one_glob(std::string_view glob, std::string_view path) {
  const bool anchored = glob.find('/') != std::string_view::npos;
  if (glob.starts_with('/')) glob.remove_prefix(1);
  if (glob.ends_with('/')) glob.remove_suffix(1);
  if (glob.empty()) return false;
  if (anchored) {
    if (glob_match(glob, path)) return true;
    for (std::size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
      if (glob_match(glob, path.substr(0, cut))) return true;
    }
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = path.find('/', start);
    if (glob_match(glob, path.substr(start, cut == std::string_view::npos ? cut : cut - start))) return true;
    if (cut == std::string_view::npos) return false;
    start = cut + 1;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool path_matches(std::string_view globs, std::string_view path) {
  bool any_include = false, included = false;
  std::size_t start = 0;
  while (start <= globs.size()) {
    std::size_t comma = globs.find(',', start);
    if (comma == std::string_view::npos) comma = globs.size();
    std::string_view g = trim(globs.substr(start, comma - start));
    start = comma + 1;
    if (g.empty()) continue;
    if (g.front() == '!') {
      g = trim(g.substr(1));
      if (!g.empty() && one_glob(g, path)) return false;
      continue;
    }
    any_include = true;
    if (!included && one_glob(g, path)) included = true;
  }
  return !any_include || included;
}

// ---- the searcher

struct Searcher::Impl {
  Query query;
  std::unique_ptr<Finder> finder;  // none: the query finds nothing
};

Searcher::Searcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Searcher::~Searcher() = default;
Searcher::Searcher(Searcher&&) noexcept = default;
Searcher& Searcher::operator=(Searcher&&) noexcept = default;
bool Searcher::empty() const { return !impl_->finder; }

std::expected<Searcher, std::string> Searcher::make(const Query& query) {
  auto impl = std::make_unique<Impl>();
  impl->query = query;
  if (!query.text.empty()) {
    auto finder = make_finder(query);
    if (!finder) return std::unexpected(std::move(finder.error()));
    impl->finder = std::move(*finder);
  }
  return Searcher(std::move(impl));
}

namespace {

// Lines with a match in one text, and its matches, counted as the tools count them: the text is
// cut into lines at "\n"; a line counts when the pattern matches anywhere in it (its "\n" not
// included); its matches are the non-overlapping ones from the left, an empty match right where
// the previous match ended skipped, and, in a last line without "\n", none that starts at the
// very end of the text.
class TextSearch {
 public:
  TextSearch(const Finder& finder, std::string_view text) : finder_(finder), text_(text) {}

  struct Line {
    std::size_t begin, end;  // without "\n"
    std::uint64_t matches;
  };

  // The next line with a match from `pos_` on, or none; ranges of its matches (at most
  // kMaxRangesPerLine) go to `ranges` when it is given. Stops after `budget` bytes without a
  // match (pos() tells where to go on) and reports that as "none" with pos() < size.
  std::optional<Line> next(std::vector<Range>* ranges, std::size_t budget) {
    const std::size_t n = text_.size();
    while (pos_ <= n && !(pos_ == n && (n == 0 || text_[n - 1] == '\n'))) {
      const std::size_t limit = std::min(n, pos_ + budget);
      // A piece ends at a line's end, so that a match is never looked for across pieces.
      std::size_t piece_end = n;
      if (limit < n) {
        const void* nl = std::memchr(text_.data() + limit, '\n', n - limit);
        piece_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) : n;
      }
      const auto m = finder_.find(text_, pos_, piece_end);
      if (!m) {
        pos_ = piece_end + 1;
        if (piece_end == n) return std::nullopt;
        return std::nullopt;
      }
      std::size_t line_begin = pos_;
      if (m->begin > pos_) {
        const void* nl = memrchr(text_.data() + pos_, '\n', m->begin - pos_);
        if (nl) line_begin = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
      }
      const void* nl = std::memchr(text_.data() + m->begin, '\n', n - m->begin);
      const std::size_t line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) : n;
      const bool terminated = nl != nullptr;
      pos_ = line_end + 1;
      // The first match of the line, looked for inside the line alone when the found one ran past it.
      std::optional<Match> first = m;
      if (m->end > line_end) first = finder_.find(text_, m->begin, line_end);
      if (!first) continue;
      Line line{line_begin, line_end, 0};
      const std::size_t count_end = line_end + (terminated ? 1 : 0);
      std::size_t last_end = first->begin;
      std::optional<std::size_t> last_match;
      std::optional<Match> cur = first;
      while (cur && cur->begin < count_end) {
        if (cur->begin == cur->end) {
          last_end = cur->end + 1;
          if (last_match == cur->end) {
            cur = last_end <= line_end ? finder_.find(text_, last_end, line_end) : std::nullopt;
            continue;
          }
        } else {
          last_end = cur->end;
        }
        last_match = cur->end;
        ++line.matches;
        if (ranges && ranges->size() < kMaxRangesPerLine)
          ranges->push_back({static_cast<std::uint32_t>(cur->begin - line_begin), static_cast<std::uint32_t>(cur->end - line_begin)});
        cur = last_end <= line_end ? finder_.find(text_, last_end, line_end) : std::nullopt;
      }
      return line;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool finished() const {
    const std::size_t n = text_.size();
    return pos_ > n || (pos_ == n && (n == 0 || text_[n - 1] == '\n'));
  }
  [[nodiscard]] std::size_t pos() const { return std::min(pos_, text_.size()); }

 private:
  const Finder& finder_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::size_t count_newlines(const char* p, std::size_t n) {
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c += p[i] == '\n';
  return c;
}

// What a text shared by several paths gave the first of them.
struct SharedResult {
  Counts counts;  // matches and lines only
  std::vector<Hit> hits;
  std::vector<Range> ranges;
  bool complete = true;  // every line with a match is among `hits`
};

constexpr std::size_t kPiece = std::size_t{1} << 20;  // bytes between checks for a stop

}  // namespace

std::expected<Counts, std::string> Searcher::run(const Corpus& corpus, TaskControl& control,
                                                 const std::function<void(Batch&&)>& deliver, std::size_t batch_bytes) const {
  Counts counts;
  Batch batch;
  const Query& q = impl_->query;
  std::vector<std::uint8_t> included(corpus.size(), 1);
  std::uint64_t total = 0;
  {
    std::vector<std::uint8_t> counted(corpus.distinct(), 0);
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      included[i] = q.paths.empty() || path_matches(q.paths, corpus.file(i).path);
      const std::uint32_t t = corpus.text_of(i);
      if (included[i] && !corpus.binary(t) && !counted[t]) {
        counted[t] = 1;
        total += corpus.file(i).text.size();
      }
    }
  }
  control.set_total(total);
  using Clock = std::chrono::steady_clock;
  auto last_delivery = Clock::now();
  std::size_t bytes_since = 0;
  bool changed = false;
  auto flush = [&](bool done) {
    batch.counts = counts;
    batch.done = done;
    deliver(std::move(batch));
    batch = Batch{};
    last_delivery = Clock::now();
    bytes_since = 0;
    changed = false;
  };
  // The first results go out as soon as they are found, so that the window shows something
  // within a frame; later batches once enough text was searched or a few milliseconds passed.
  bool delivered_any = false;
  auto maybe_flush = [&] {
    if (!changed) return;
    if (!delivered_any || bytes_since >= batch_bytes || Clock::now() - last_delivery >= std::chrono::milliseconds(4)) {
      delivered_any = true;
      flush(false);
    }
  };
  std::size_t shown = 0;
  std::unordered_map<std::uint32_t, SharedResult> shared;
  std::vector<Range> line_ranges;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (!included[i]) continue;
    const std::uint32_t t = corpus.text_of(i);
    if (corpus.binary(t)) {
      ++counts.binary_skipped;
      changed = true;
      continue;
    }
    if (!impl_->finder) continue;
    if (control.cancelled()) return counts;
    const auto f = static_cast<std::uint32_t>(i);
    if (auto it = shared.find(t); it != shared.end()) {
      // Searched before for another path: the same lines, under this path.
      const SharedResult& r = it->second;
      counts.matches += r.counts.matches;
      counts.lines += r.counts.lines;
      counts.files += r.counts.lines ? 1 : 0;
      std::size_t taken = 0;
      for (const Hit& h : r.hits) {
        if (shown >= kMaxResultLines) break;
        Hit copy = h;
        copy.file = f;
        copy.first_range = static_cast<std::uint32_t>(batch.ranges.size());
        batch.ranges.insert(batch.ranges.end(), r.ranges.begin() + h.first_range,
                            r.ranges.begin() + h.first_range + h.range_count);
        batch.hits.push_back(copy);
        ++shown, ++taken;
      }
      counts.hidden_lines += r.counts.lines - taken;
      changed = changed || r.counts.lines != 0;
      maybe_flush();
      continue;
    }
    const std::string_view text = corpus.file(i).text;
    const bool keep_shared = corpus.uses_[t] > 1;
    SharedResult* keep = keep_shared ? &shared[t] : nullptr;
    TextSearch search(*impl_->finder, text);
    std::size_t numbered_to = 0;  // line numbers are known up to this offset
    std::uint32_t line_no = 1;
    std::size_t searched_to = 0;
    std::uint64_t file_lines = 0;
    while (true) {
      const bool collect = shown < kMaxResultLines;
      line_ranges.clear();
      std::optional<TextSearch::Line> line;
      try {
        line = search.next(collect ? &line_ranges : nullptr, kPiece);
      } catch (const FinderError& e) {
        return std::unexpected(e.message);
      }
      const std::size_t now_at = line ? line->end : search.pos();
      bytes_since += now_at - std::min(now_at, searched_to);
      control.add_done(now_at - std::min(now_at, searched_to));
      searched_to = std::max(searched_to, now_at);
      if (!line) {
        if (search.finished()) break;
        if (control.cancelled()) return counts;
        maybe_flush();
        continue;
      }
      ++file_lines;
      counts.lines += 1;
      counts.matches += line->matches;
      if (keep) keep->counts.lines += 1, keep->counts.matches += line->matches;
      changed = true;
      if (collect) {
        line_no += static_cast<std::uint32_t>(count_newlines(text.data() + numbered_to, line->begin - numbered_to));
        numbered_to = line->begin;
        Hit h;
        h.file = f;
        h.line = line_no;
        h.line_begin = line->begin;
        h.line_end = line->end;
        h.first_range = static_cast<std::uint32_t>(batch.ranges.size());
        h.range_count = static_cast<std::uint32_t>(line_ranges.size());
        batch.ranges.insert(batch.ranges.end(), line_ranges.begin(), line_ranges.end());
        batch.hits.push_back(h);
        ++shown;
        if (keep) {
          Hit k = h;
          k.first_range = static_cast<std::uint32_t>(keep->ranges.size());
          keep->ranges.insert(keep->ranges.end(), line_ranges.begin(), line_ranges.end());
          keep->hits.push_back(k);
        }
      } else {
        ++counts.hidden_lines;
      }
      if (searched_to - std::min(searched_to, numbered_to) >= kPiece || bytes_since >= kPiece) {
        if (control.cancelled()) return counts;
        maybe_flush();
      }
    }
    if (file_lines) ++counts.files;
    maybe_flush();
  }
  flush(true);
  return counts;
}

}  // namespace vantrel::desktop::search
