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

// Bytes that every match of the regular expression `pattern` holds in one piece, taken from its
// top-level sequence (the longest such run; letters only when `match_case`), or "" when none is
// known. Also "" for a pattern whose matches inside a line could depend on what follows the
// line's end or lie outside the text the pattern walked (lookahead, possessive and atomic parts,
// \z, \Z, \G, \K, verbs, back references, option changes, and any construct not known here):
// for the others, a line without the bytes holds no match, and searching each remaining line as
// a text of its own finds the matches the whole text would give inside it.
[[nodiscard]] std::string required_literal(std::string_view pattern, bool match_case);

}  // namespace vantrel::desktop::search
