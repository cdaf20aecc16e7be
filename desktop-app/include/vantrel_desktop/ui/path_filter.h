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
  // The positions that filter gives the path at `index` for the latest query: empty when that
  // query was empty or the path does not match it.
  [[nodiscard]] std::vector<std::size_t> marks(std::size_t index) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t bytes;  // which byte classes the folded path holds
    std::size_t start;    // where it begins in folded_
    std::size_t length;
    std::size_t name;     // where its file name begins
    bool ascii;           // whether it is ASCII only
  };
  // A path that matched the previous query, with where the earliest match of that query's bytes
  // in order ends (npos when it was not followed byte by byte).
  struct Kept {
    std::size_t index;
    std::size_t end;
  };
  std::string folded_;        // every folded path, back to back, and 64 bytes of slack
  std::vector<Entry> entries_;
  std::string last_query_;    // folded; valid when has_last_
  std::vector<Kept> last_;    // the paths matching last_query_, ascending
  bool has_last_ = false;
  // Working space kept between calls, so that a keystroke does not map fresh pages for it.
  std::vector<Kept> kept_;
  std::vector<std::size_t> scratch_;

  [[nodiscard]] std::vector<std::size_t> scattered_positions(std::size_t index, std::string_view folded_query) const;
};

}  // namespace vantrel::desktop::ui
