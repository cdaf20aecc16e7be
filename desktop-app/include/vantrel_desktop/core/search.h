#pragma once
// Searching the texts of an opened repository: every line of every file that holds the query,
// counted as command-line search tools count (non-overlapping matches, lines with a match, files
// with a match). Runs on a worker over texts already in memory; results come in batches.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop::search {

// At most this many result lines are kept; the counts go on to the end.
inline constexpr std::size_t kMaxResultLines = 10'000;
// A file with a NUL byte among its first this many bytes is binary and is not searched.
inline constexpr std::size_t kBinaryProbeBytes = 8 * 1024;
// Matches kept per result line, for marking; the counts take every match.
inline constexpr std::size_t kMaxRangesPerLine = 64;

// The texts to search: the paths in the order results are given, each with its text. Texts that
// are byte for byte equal are found once, when the corpus is made, and searched once.
class Corpus {
 public:
  struct File {
    std::string_view path;
    std::string_view text;
  };
  // Views `files` (paths and texts are not copied): what they point into must outlive the
  // corpus, and `keep` is held for that (may be empty when the caller guarantees it). Reads every
  // text once to find the identical ones; may throw std::bad_alloc.
  Corpus(std::vector<File> files, std::shared_ptr<const void> keep = {});

  [[nodiscard]] std::size_t size() const { return files_.size(); }
  [[nodiscard]] const File& file(std::size_t i) const { return files_[i]; }
  // Index of the distinct text of file i (0 .. distinct() - 1).
  [[nodiscard]] std::uint32_t text_of(std::size_t i) const { return text_of_[i]; }
  [[nodiscard]] std::size_t distinct() const { return distinct_; }
  // Whether the distinct text is binary (a NUL among its first kBinaryProbeBytes).
  [[nodiscard]] bool binary(std::uint32_t text) const { return binary_[text] != 0; }
  // Files whose text is shared with an earlier file.
  [[nodiscard]] std::size_t shared_files() const { return files_.size() - distinct_; }

 private:
  std::vector<File> files_;
  std::vector<std::uint32_t> text_of_;
  std::vector<std::uint8_t> binary_;
  std::vector<std::uint32_t> uses_;  // files per distinct text
  std::size_t distinct_ = 0;
  std::shared_ptr<const void> keep_;
  friend class Searcher;
};

// Which engine runs regular expressions (and case-blind literals). The product uses the default;
// the benchmark compares the others.
enum class RegexEngine { pcre2, re2 };

struct Query {
  std::string text;          // the literal text or the pattern (UTF-8)
  bool match_case = false;   // off: Unicode simple case folding ("ключ" finds "КЛЮЧ")
  bool whole_word = false;   // no letter, digit or underscore just before or after a match
  bool regex = false;        // `text` is a regular expression
  std::string paths;         // comma-separated globs, "!" excludes: "*.c, src/**, !tests/**"
  RegexEngine engine = RegexEngine::pcre2;
};

// Bytes [begin, end) of a match, counted from the first byte of its line.
struct Range {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// One result line.
struct Hit {
  std::uint32_t file = 0;         // index into the corpus
  std::uint32_t line = 0;         // line number, from 1
  std::size_t line_begin = 0;     // the line's bytes in the file's text: [line_begin, line_end),
  std::size_t line_end = 0;       //   without its "\n" (a "\r" before it is included)
  std::uint32_t first_range = 0;  // ranges[first_range, first_range + range_count) of the batch
  std::uint32_t range_count = 0;
};

struct Counts {
  std::uint64_t matches = 0;
  std::uint64_t lines = 0;
  std::uint64_t files = 0;
  std::uint64_t binary_skipped = 0;  // files not searched because they are binary
  std::uint64_t hidden_lines = 0;    // lines with a match beyond kMaxResultLines
};

// Results found since the previous batch, and the counts so far.
struct Batch {
  std::vector<Hit> hits;
  std::vector<Range> ranges;
  Counts counts;
  bool done = false;  // the last batch of a search that ran to its end
};

// A compiled query, ready to run any number of times (one run at a time).
class Searcher {
 public:
  // Compiles `query`. Fails with the regular expression engine's own message (English) for an
  // invalid pattern, or with the glob's fault for an invalid path list. May throw std::bad_alloc.
  [[nodiscard]] static std::expected<Searcher, std::string> make(const Query& query);
  ~Searcher();
  Searcher(Searcher&&) noexcept;
  Searcher& operator=(Searcher&&) noexcept;

  // Whether the query searches at all (an empty text finds nothing).
  [[nodiscard]] bool empty() const;

  // Searches `corpus` and hands results to `deliver` in batches (at least every `batch_bytes`
  // of text searched when something new was found, and once at the end with done set). Checks
  // `control` between pieces of at most about 1 MiB and returns early, without a done batch, once
  // a stop is asked; reports bytes searched as progress. Returns the final counts, or the
  // engine's message when it gave up (a pattern over its match limit); the batches before stay
  // valid. May throw std::bad_alloc and what `deliver` throws.
  [[nodiscard]] std::expected<Counts, std::string> run(const Corpus& corpus, TaskControl& control,
                                                       const std::function<void(Batch&&)>& deliver,
                                                       std::size_t batch_bytes = std::size_t{4} << 20) const;

 private:
  struct Impl;
  explicit Searcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether `path` passes the comma-separated glob list `globs` ("*" within a folder name, "**"
// across folders, "?" one character, "!" before a glob excludes). A glob without "/" is matched
// against every folder name and the file name; one with "/" against the path from its start
// (and its folders). An empty list passes everything; a list of excludes only passes the rest.
[[nodiscard]] bool path_matches(std::string_view globs, std::string_view path);

}  // namespace vantrel::desktop::search
