#pragma once
// Narrowing a list of paths by what the user types, as an editor's quick-open does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::desktop::ui {

// One path that matches, with the byte positions of the matched letters (for marking them).
struct PathMatch {
  std::size_t index;                   // position in the list given
  std::vector<std::size_t> positions;  // bytes of the path that matched the query, ascending
};

// The paths that contain `query`, ignoring case (ASCII and Cyrillic letters), best first:
// a contiguous match before a scattered one (the query's letters in order, anywhere), then
// matches in the file name before those in the folders, earlier and tighter matches first,
// shorter paths first, and the list's own order last. An empty query matches every path in
// the list's order, with no positions. Reads `paths` during the call only; nothing fails.
std::vector<PathMatch> filter_paths(const std::vector<std::string_view>& paths, std::string_view query);

// filter_paths for a list that is filtered once per keystroke: the paths are folded once, each
// with a summary of the bytes it holds, so a path that lacks a byte of the query is passed over
// without reading it; a query that only grows is tried on the previous matches alone (a path
// that does not match a query matches no longer one that begins with it), each from where the
// previous query's letters ended in it. Results are those of filter_paths. Owns copies of the
// folded paths; nothing fails.
class PathFilter {
 public:
  PathFilter() = default;
  // Folds `paths` (read during the call only) and forgets the previous query.
  explicit PathFilter(const std::vector<std::string_view>& paths);

  // Whether filter gives every match its marked letters, or leaves them to `marks` (a view
  // draws a few dozen of many thousand matches).
  enum class Marks { every_match, on_request };

  [[nodiscard]] std::vector<PathMatch> filter(std::string_view query, Marks marks = Marks::every_match);

  // What a list that draws a few dozen rows of many thousand matches uses instead of filter:
  // finds the paths that match `query`, in an order not settled yet, and returns how many.
  [[nodiscard]] std::size_t select(std::string_view query);
  // The list index of the match at place `k` of the order filter gives, for the latest select
  // (or filter); npos when k is not below the count. Orders as much of the matches as place k
  // needs, so the rows in view cost a partial order and a scrolled list orders the rest as it
  // comes into view (a jump far down orders every match up to there, once).
  [[nodiscard]] std::size_t at(std::size_t k);
  // The positions that filter gives the path at `index` for the latest query: empty when that
  // query was empty or the path does not match it.
  [[nodiscard]] std::vector<std::size_t> marks(std::size_t index) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t bytes;  // which byte classes the folded path holds
    std::size_t start;    // where it begins in folded_
    std::size_t length;
    std::size_t name;  // where its file name begins
    bool ascii;        // whether it is ASCII only
  };
  // A path that matched the previous query, with where the earliest match of that query's bytes
  // in order ends (npos when it was not followed byte by byte).
  struct Kept {
    std::size_t index;
    std::size_t end;
  };
  std::string folded_;  // every folded path, back to back, and 64 bytes of slack
  std::vector<Entry> entries_;
  std::size_t longest_ = 0;  // bytes of the longest path
  std::string last_query_;   // folded; valid when has_last_
  std::vector<Kept> last_;   // the paths matching last_query_, ascending
  bool has_last_ = false;
  // Working space kept between calls, so that a keystroke does not map fresh pages for it.
  std::vector<Kept> kept_;
  std::vector<std::size_t> scratch_;

  // A match's place in the order: by tier, spread, start and length, the list's order last.
  // Positions and lengths within one path, and list indexes, in 32 bits: a first letter can
  // match every path of a big list, and the records are then read several times over. The lists
  // shown come from a listing whose paths are far shorter than 4 GiB in all; larger values
  // saturate.
  struct Ranked {
    std::uint32_t where;   // start of the match (in the file name for tier 0)
    std::uint32_t spread;  // bytes from the first matched letter to the last
    std::uint32_t length;  // of the path
    std::uint32_t index;   // in the list
    std::uint8_t tier;     // 0: contiguous in the file name, 1: contiguous, 2: scattered
  };
  // The matches of the latest query, in list order, when their keys would not fit in 64 bits.
  std::vector<Ranked> ranked_;
  // Slots into last_ (the matches of the latest query, in list order), the first `ordered_` in
  // the order filter gives, the rest in no order. Each holds the match's sort key above its slot
  // (`slot_bits_` bits), or only the slot when the keys would not fit in 64 bits (then every
  // match is ordered at once).
  std::vector<std::uint64_t> order_;
  std::size_t ordered_ = 0;
  int slot_bits_ = 0;
  int key_bits_ = 0;    // of the sort key above the slot
  bool every_ = false;  // the latest query was empty: every path, in list order

  // Puts the matches up to place k in their final places.
  void settle(std::size_t k);
  [[nodiscard]] std::size_t slot(std::size_t k) const;
  [[nodiscard]] std::vector<std::size_t> scattered_positions(std::size_t index, std::string_view folded_query) const;
};

}  // namespace vantrel::desktop::ui
