#include "vantrel_desktop/ui/path_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>

#include "vantrel_desktop/ui/text_search.h"

namespace vantrel::desktop::ui {
namespace {

std::size_t char_length(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The query's characters in order, each at the earliest place after the previous one.
bool scattered(std::string_view path, std::string_view query, std::vector<std::size_t>& positions) {
  std::size_t at = 0;
  for (std::size_t q = 0; q < query.size();) {
    const std::size_t n = std::min(char_length(static_cast<unsigned char>(query[q])), query.size() - q);
    const std::string_view letter = query.substr(q, n);
    std::size_t found = std::string_view::npos;
    while (at < path.size()) {
      const std::size_t m = char_length(static_cast<unsigned char>(path[at]));
      if (path.substr(at, n) == letter) {
        found = at;
        break;
      }
      at += m;
    }
    if (found == std::string_view::npos) return false;
    for (std::size_t k = 0; k < n; ++k) positions.push_back(found + k);
    at = found + n;
    q += n;
  }
  return true;
}

// The query's bytes, each ready to be compared with 16 bytes at once.
class Needles {
 public:
  explicit Needles(std::string_view query) : text_(query) {
#if defined(__SSE2__)
    for (char c : query) wide_.push_back(Wide{_mm_set1_epi8(c)});
#endif
  }
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::size_t size() const { return text_.size(); }

 private:
  friend class Block;
  std::string_view text_;
#if defined(__SSE2__)
  struct Wide {
    __m128i bytes;
  };
  std::vector<Wide> wide_;
#endif
};

// 64 bytes of a path, read once, asked which of them equal a byte of the query (one bit each,
// the first byte lowest).
class Block {
 public:
  explicit Block(const char* at) {
#if defined(__SSE2__)
    b0_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    b1_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    b2_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
    b3_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));
#else
    bytes_ = at;
#endif
  }

  [[nodiscard]] std::uint64_t equal(const Needles& needles, std::size_t q) const {
#if defined(__SSE2__)
    const __m128i c = needles.wide_[q].bytes;
    const auto m0 = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b0_, c)));
    const auto m1 = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b1_, c)));
    const auto m2 = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b2_, c)));
    const auto m3 = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b3_, c)));
    return (static_cast<std::uint64_t>(m3 << 16 | m2) << 32) | (m1 << 16 | m0);
#else
    const char c = needles.text()[q];
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k) bits |= static_cast<std::uint64_t>(bytes_[k] == c) << k;
    return bits;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i b0_, b1_, b2_, b3_;
#else
  const char* bytes_;
#endif
};

// The bits of `valid` above the lowest bit of `hits`; none when `hits` is empty.
std::uint64_t above_first(std::uint64_t hits, std::uint64_t valid) { return valid & ~(hits ^ (hits - 1)); }

// Continues a match of the query's bytes in order, each at the earliest place after the
// previous one: `from_query` of them are matched already and the rest must lie at `from` or
// later. Returns where the match ends (one past its last byte), or npos when the path lacks
// them. This is what a scattered match needs (a match found by `scattered` is one of these), and
// for an ASCII path and query, where every byte is a character, it is the scattered match. The
// path is read 64 bytes at a time, one comparison per query byte and block, so a path costs a
// few steps however long its gaps: the 64 bytes after its end must be readable, and are ignored.
std::size_t bytes_in_order(std::string_view path, const Needles& query, std::size_t from_query, std::size_t from) {
  std::size_t q = from_query;
  if (q == query.size()) return from;
  if (from < path.size() && path.size() - from <= 64) {
    // Most paths: one block and no branch per query byte. A byte not found leaves nothing
    // above, so every later search finds nothing too.
    const std::size_t left = path.size() - from;
    const Block block(path.data() + from);
    const std::uint64_t valid = left == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    std::uint64_t after = valid, hits = 0;
    for (; q < query.size(); ++q) {
      hits = block.equal(query, q) & after;
      after = above_first(hits, valid);
    }
    return hits == 0 ? std::string_view::npos : from + static_cast<std::size_t>(std::countr_zero(hits)) + 1;
  }
  std::size_t end = from;
  for (std::size_t base = from; base < path.size() && q < query.size(); base += 64) {
    const Block block(path.data() + base);
    const std::size_t left = path.size() - base;
    const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    std::uint64_t after = valid;
    while (q < query.size()) {
      const std::uint64_t hits = block.equal(query, q) & after;
      if (hits == 0) break;
      end = base + static_cast<std::size_t>(std::countr_zero(hits)) + 1;
      after = above_first(hits, valid);
      ++q;
    }
  }
  return q == query.size() ? end : std::string_view::npos;
}

// Where the query occurs whole in a path of at most 64 bytes, one bit per start, the first byte
// lowest; `valid` marks the path's bytes (what follows them in the block is another path's).
std::uint64_t whole_starts(const Block& block, const Needles& query, std::uint64_t valid) {
  std::uint64_t starts = valid;
  for (std::size_t q = 0; q < query.size() && starts != 0; ++q) starts &= (block.equal(query, q) & valid) >> q;
  return starts;
}

// The offsets of the earliest match of the query's bytes in order (one each); false when there
// is none.
bool positions_in_order(std::string_view path, std::string_view query, std::vector<std::size_t>& positions) {
  std::size_t at = 0;
  for (char c : query) {
    at = path.find(c, at);
    if (at == std::string_view::npos) return false;
    positions.push_back(at++);
  }
  return true;
}

// One bit per letter and digit, the other bytes sharing the rest: a path whose bits do not cover
// the query's lacks one of its bytes and cannot match, scattered or not.
int byte_class(unsigned char b) {
  if (b >= 'a' && b <= 'z') return b - 'a';
  if (b >= '0' && b <= '9') return 26 + (b - '0');
  return 36 + b % 28;
}

std::uint64_t byte_summary(std::string_view text) {
  std::uint64_t bits = 0;
  for (char c : text) bits |= std::uint64_t{1} << byte_class(static_cast<unsigned char>(c));
  return bits;
}

constexpr std::uint32_t narrow(std::size_t n) {
  return n >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<std::uint32_t>(n);
}

// Sorts unique keys of `bits` bits a digit at a time: a few passes over them rather than a
// comparison sort, for when most of a big list is to be ordered at once.
void sort_keys(std::uint64_t* first, std::uint64_t* last, int bits) {
  constexpr int kDigitBits = 11;
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
  const auto n = static_cast<std::size_t>(last - first);
  if (n < 256) return std::sort(first, last);
  std::vector<std::uint64_t> spare(n);
  std::uint64_t* from = first;
  std::uint64_t* to = spare.data();
  std::vector<std::size_t> starts(std::size_t{1} << kDigitBits);
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (std::size_t k = 0; k < n; ++k) ++starts[(from[k] >> shift) & kDigitMask];
    std::size_t sum = 0;
    for (std::size_t& start : starts) sum += std::exchange(start, sum);
    for (std::size_t k = 0; k < n; ++k) to[starts[(from[k] >> shift) & kDigitMask]++] = from[k];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

}  // namespace

PathFilter::PathFilter(const std::vector<std::string_view>& paths) {
  std::size_t total = 0;
  for (std::string_view p : paths) total += p.size();
  folded_.reserve(total + 64);
  entries_.reserve(paths.size());
  std::string one;
  for (std::string_view p : paths) {
    fold_case(p, one);
    const std::size_t slash = one.rfind('/');
    entries_.push_back(Entry{byte_summary(one), folded_.size(), one.size(), slash == std::string::npos ? 0 : slash + 1,
                             is_ascii(one)});
    folded_ += one;
    longest_ = std::max(longest_, one.size());
  }
  // Slack for the block reads at the end of the last paths.
  folded_.append(64, '\0');
}

std::size_t PathFilter::select(std::string_view query) {
  ranked_.clear();
  order_.clear();
  ordered_ = 0;
  every_ = query.empty();
  if (every_) {
    has_last_ = false;
    return entries_.size();
  }
  const std::size_t count = entries_.size();
  std::string folded_query;
  fold_case(query, folded_query);
  const std::uint64_t needed = byte_summary(folded_query);
  const bool narrowing = has_last_ && folded_query.starts_with(last_query_);
  const bool ascii_query = is_ascii(folded_query);
  const Needles needles(folded_query);

  std::vector<Kept>& kept = kept_;
  std::vector<std::size_t>& scratch = scratch_;
  kept.clear();
  // Room for every candidate to match (as a first letter may): growing by doubling would copy
  // the records already found, megabytes of them when most of a big list matches.
  const std::size_t candidates = narrowing ? last_.size() : count;
  kept.reserve(candidates);
  // Each match's sort key as it is found: its fields in as many bits as the longest path of the
  // list needs (no field exceeds its length), and its slot among the matches below them, which
  // is the list's order among equal fields. Paths so long that the key would not fit in 64 bits
  // keep their fields for a comparison sort instead.
  const auto field_bits = static_cast<int>(std::bit_width(narrow(longest_)));
  slot_bits_ = static_cast<int>(std::bit_width(candidates));
  key_bits_ = 2 + 3 * field_bits;  // the tier takes 2
  const bool packed = key_bits_ + slot_bits_ <= 64;
  if (packed) {
    order_.reserve(candidates);
  } else {
    ranked_.reserve(candidates);
  }
  auto keep = [&](std::size_t i, std::size_t end, const Ranked& r) {
    if (packed) {
      const std::uint64_t key = static_cast<std::uint64_t>(r.tier) << (3 * field_bits) |
                                static_cast<std::uint64_t>(r.spread) << (2 * field_bits) |
                                static_cast<std::uint64_t>(r.where) << field_bits | r.length;
      order_.push_back(key << slot_bits_ | kept.size());
    } else {
      ranked_.push_back(r);
    }
    kept.push_back(Kept{i, end});
  };
  // A path known to hold the query's bytes in order up to `end` (npos when not known): its place
  // in the order, if it matches.
  auto score = [&](std::size_t i, std::size_t end) {
    const Entry& e = entries_[i];
    const std::string_view folded(folded_.data() + e.start, e.length);
    Ranked r{0, 0, narrow(e.length), narrow(i), 2};
    // A second search only when the first occurrence lies in the folders, to look for one in
    // the file name. A path of one block (most) finds every occurrence at once, bit-parallel;
    // `end` is known only for ASCII path and query, where bytes are characters.
    std::size_t at = std::string_view::npos;
    std::size_t first_byte = std::string_view::npos;  // of the query's first byte, when known
    if (end != std::string_view::npos && e.length <= 64) {
      const std::uint64_t valid = e.length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << e.length) - 1;
      const Block block(folded.data());
      first_byte = static_cast<std::size_t>(std::countr_zero(block.equal(needles, 0) & valid));
      const std::uint64_t starts = whole_starts(block, needles, valid);
      const std::uint64_t in_name = e.name < 64 ? starts & (~std::uint64_t{0} << e.name) : 0;
      if (in_name != 0) {
        at = static_cast<std::size_t>(std::countr_zero(in_name));
      } else if (starts != 0) {
        at = static_cast<std::size_t>(std::countr_zero(starts));
      }
    } else {
      at = folded.find(folded_query);
      if (at != std::string_view::npos && at < e.name) {
        const std::size_t in_name = folded.find(folded_query, e.name);
        if (in_name != std::string_view::npos) at = in_name;
      }
    }
    if (at != std::string_view::npos) {
      r.tier = at >= e.name ? 0 : 1;
      r.where = narrow(at >= e.name ? at - e.name : at);
      r.spread = narrow(folded_query.size());
    } else if (end != std::string_view::npos) {
      const std::size_t where = first_byte != std::string_view::npos ? first_byte : folded.find(folded_query.front());
      r.where = narrow(where);
      r.spread = narrow(end - where);
    } else {
      scratch.clear();
      if (bytes_in_order(folded, needles, 0, 0) == std::string_view::npos ||
          !scattered(folded, folded_query, scratch) || scratch.empty())
        return;
      r.where = narrow(scratch.front());
      r.spread = narrow(scratch.back() - scratch.front() + 1);
    }
    keep(i, end, r);
  };
  // Between ASCII texts a contiguous match is also a scattered one, so a path that lacks the
  // query's bytes in order (most paths) is passed over after one pass over it and no search.
  // Other paths keep the general rules: a contiguous match counts whatever the characters around.
  auto consider = [&](std::size_t i, std::size_t from_query, std::size_t from) {
    const Entry& e = entries_[i];
    if ((e.bytes & needed) != needed) return;
    if (!(ascii_query && e.ascii)) return score(i, std::string_view::npos);
    if (e.length <= 64) {
      // Most paths: one block, read once, gives both the match in order and where the query
      // occurs whole (what bytes_in_order and score find, without reading it again).
      const Block block(folded_.data() + e.start);
      const std::uint64_t valid = e.length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << e.length) - 1;
      // The bytes still to follow first: most paths fail there, after one comparison per
      // byte and no branch. Only a match compares again, for where the query occurs whole.
      std::size_t end = from;
      if (from_query < needles.size()) {
        std::uint64_t after = from >= 64 ? 0 : valid & (~std::uint64_t{0} << from), hits = 0;
        for (std::size_t q = from_query; q < needles.size(); ++q) {
          hits = block.equal(needles, q) & after;
          after = above_first(hits, valid);
        }
        if (hits == 0) return;
        end = static_cast<std::size_t>(std::countr_zero(hits)) + 1;
      }
      const std::uint64_t first = block.equal(needles, 0) & valid;
      const std::uint64_t starts = whole_starts(block, needles, valid);
      const std::uint64_t in_name = e.name < 64 ? starts & (~std::uint64_t{0} << e.name) : 0;
      Ranked r{0, 0, narrow(e.length), narrow(i), 2};
      if (starts != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(in_name != 0 ? in_name : starts));
        r.tier = at >= e.name ? 0 : 1;
        r.where = narrow(at >= e.name ? at - e.name : at);
        r.spread = narrow(needles.size());
      } else {
        const auto where = static_cast<std::size_t>(std::countr_zero(first));
        r.where = narrow(where);
        r.spread = narrow(end - where);
      }
      return keep(i, end, r);
    }
    const std::size_t end =
        bytes_in_order(std::string_view(folded_.data() + e.start, e.length), needles, from_query, from);
    if (end != std::string_view::npos) score(i, end);
  };
  if (narrowing) {
    // The earliest match of the longer query begins with that of the previous one.
    for (const Kept& k : last_)
      k.end == std::string_view::npos ? consider(k.index, 0, 0) : consider(k.index, last_query_.size(), k.end);
  } else {
    for (std::size_t i = 0; i < count; ++i) consider(i, 0, 0);
  }
  last_query_ = std::move(folded_query);
  std::swap(last_, kept_);
  has_last_ = true;

  const std::size_t n = last_.size();
  if (!packed) {  // paths of many kilobytes: ordered at once, by comparison
    slot_bits_ = 64;
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) order_[k] = k;
    const std::vector<Ranked>& ranked = ranked_;
    std::sort(order_.begin(), order_.end(), [&ranked](std::uint64_t x, std::uint64_t y) {
      const Ranked& a = ranked[x];
      const Ranked& b = ranked[y];
      return std::tie(a.tier, a.spread, a.where, a.length, a.index) <
             std::tie(b.tier, b.spread, b.where, b.length, b.index);
    });
    ordered_ = n;
  }
  return n;
}

void PathFilter::settle(std::size_t k) {
  const std::size_t n = order_.size();
  // At least the next screenful, and at least as many again as are settled, so that scrolling
  // through the whole list costs a few partial orders rather than one per row.
  constexpr std::size_t kScreenful = 64;
  std::size_t upto = std::min(n, std::max({k + 1 + kScreenful, 2 * ordered_}));
  std::uint64_t* const first = order_.data();
  if (4 * (upto - ordered_) >= n - ordered_) {
    // Most of what is left: all of it at once.
    sort_keys(first + ordered_, first + n, key_bits_ + slot_bits_);
    upto = n;
  } else {
    std::nth_element(first + ordered_, first + upto, first + n);
    std::sort(first + ordered_, first + upto);
  }
  ordered_ = upto;
}

std::size_t PathFilter::slot(std::size_t k) const {
  return slot_bits_ == 64 ? order_[k] : order_[k] & ((std::uint64_t{1} << slot_bits_) - 1);
}

std::size_t PathFilter::at(std::size_t k) {
  if (every_) return k < entries_.size() ? k : std::string_view::npos;
  if (k >= order_.size()) return std::string_view::npos;
  if (k >= ordered_) settle(k);
  return last_[slot(k)].index;
}

std::vector<PathMatch> PathFilter::filter(std::string_view query, Marks marks) {
  const std::size_t count = select(query);
  std::vector<PathMatch> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = at(k);
    std::vector<std::size_t> positions;
    if (!every_ && marks == Marks::every_match) positions = this->marks(index);
    out.push_back(PathMatch{index, std::move(positions)});
  }
  return out;
}

std::vector<std::size_t> PathFilter::scattered_positions(std::size_t index, std::string_view folded_query) const {
  std::vector<std::size_t> positions;
  positions.reserve(folded_query.size());
  const Entry& e = entries_[index];
  const std::string_view folded(folded_.data() + e.start, e.length);
  const bool found = e.ascii && is_ascii(folded_query) ? positions_in_order(folded, folded_query, positions)
                                                       : scattered(folded, folded_query, positions);
  if (!found) positions.clear();
  return positions;
}

std::vector<std::size_t> PathFilter::marks(std::size_t index) const {
  if (!has_last_ || index >= entries_.size()) return {};
  const Entry& e = entries_[index];
  const std::string_view folded(folded_.data() + e.start, e.length);
  // As the filter found it: the contiguous match in the file name, else the first one, else
  // the scattered one.
  std::size_t at = folded.find(last_query_, e.name);
  if (at == std::string_view::npos) at = folded.find(last_query_);
  if (at == std::string_view::npos) return scattered_positions(index, last_query_);
  std::vector<std::size_t> positions;
  positions.reserve(last_query_.size());
  for (std::size_t k = 0; k < last_query_.size(); ++k) positions.push_back(at + k);
  return positions;
}

std::vector<PathMatch> filter_paths(const std::vector<std::string_view>& paths, std::string_view query) {
  if (query.empty()) {
    std::vector<PathMatch> out;
    out.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back(PathMatch{i, {}});
    return out;
  }
  return PathFilter(paths).filter(query);
}

}  // namespace vantrel::desktop::ui
