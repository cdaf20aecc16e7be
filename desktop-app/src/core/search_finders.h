#pragma once
// Inside the search engine: what finds the next match of a query in a text.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel_desktop/core/search.h"

namespace vantrel::desktop::search {

struct Match {
  std::size_t begin, end;
};

// Thrown by a finder that gives up (a pattern past its match limit) and caught by Searcher::run,
// which turns it into its failure text; it never leaves the library.
struct FinderError {
  std::string message;
};

class Finder {
 public:
  virtual ~Finder() = default;
  // The leftmost match in text[from, limit) (`limit` is the end of a line or of the text; what
  // lies before `from` is seen as context, e.g. for word boundaries). Not thread-safe: one call
  // at a time. Throws FinderError when the engine gives up.
  virtual std::optional<Match> find(std::string_view text, std::size_t from, std::size_t limit) const = 0;
};

// The finder for `query` (text not empty), or the engine's message for a pattern it refuses.
[[nodiscard]] std::expected<std::unique_ptr<Finder>, std::string> make_finder(const Query& query);

// Whether a letter, digit or underscore ends just before `at` / starts at `at` (UTF-8), so that
// a word cannot end or start there. A byte that is not part of a valid character counts as one
// too: a word needs a real separator (or the line's edge) on each side.
[[nodiscard]] bool word_before(std::string_view text, std::size_t at);
[[nodiscard]] bool word_after(std::string_view text, std::size_t at);

}  // namespace vantrel::desktop::search
