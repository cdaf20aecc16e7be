#pragma once
// A Markdown text read into blocks and styled runs, for a reader that draws them itself: no HTML
// is produced or interpreted (raw HTML stays visible as text) and nothing the text refers to is
// fetched. CommonMark with the tables, task lists, strikethrough and autolinks that code hosts
// add.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop::markdown {

enum class BlockKind : std::uint8_t { paragraph, heading, code, rule, table_row };

// Style bits of a run; a run may carry several.
enum Style : std::uint8_t {
  kEmphasis = 1,
  kStrong = 2,
  kCode = 4,
  kStrike = 8,
  kLink = 16,   // `link` names the target
  kImage = 32,  // an image's alt text, shown instead of the image
};

enum class Align : std::uint8_t { left, center, right };

// Bytes [begin, end) of Document::text in one style. A hard line break is a '\n' in the text.
struct Run {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint8_t style = 0;
  std::uint32_t link = 0;  // index into Document::links when style has kLink
};

// One cell of a table row: runs [runs_begin, runs_end).
struct Cell {
  std::uint32_t runs_begin = 0;
  std::uint32_t runs_end = 0;
  Align align = Align::left;
};

struct Block {
  BlockKind kind = BlockKind::paragraph;
  std::uint8_t level = 0;         // heading: 1 to 6
  bool header_row = false;        // table_row: the table's head
  std::uint16_t quote_depth = 0;  // block quotes around it (saturating)
  std::uint16_t list_depth = 0;   // lists around it (saturating)
  std::uint32_t runs_begin = 0, runs_end = 0;    // paragraph, heading
  std::uint32_t cells_begin = 0, cells_end = 0;  // table_row
  // code: the code's text, with a '\n' after each line; its info word (the language) separately.
  std::uint32_t text_begin = 0, text_end = 0;
  std::uint32_t info_begin = 0, info_end = 0;
  // The list item's marker ("•", "3.", "☐", "☑") on the item's first block; empty otherwise.
  std::uint32_t marker_begin = 0, marker_end = 0;
};

struct Document {
  std::string text;  // every run's, code block's and marker's bytes
  std::vector<Block> blocks;
  std::vector<Run> runs;
  std::vector<Cell> cells;
  std::vector<std::string> links;  // link targets as written (entities decoded)

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(text).substr(begin, end - begin);
  }
};

// Bounds on what one text may make: a text past them is not read (the caller shows its source).
inline constexpr std::size_t kMaxBytes = 16u << 20;
inline constexpr std::size_t kMaxItems = 4u << 20;  // blocks, runs and cells together

// Reads `text` (any bytes; invalid UTF-8 is passed through to the runs as it is). Fails with a
// Russian reason when the text is larger than kMaxBytes or makes more than kMaxItems items, or
// when `control` (optional, not owned) is cancelled, which is checked every few hundred
// elements. Time and memory are linear in the text's size. Any thread.
[[nodiscard]] std::expected<Document, std::string> parse(std::string_view text, const TaskControl* control = nullptr);

// Where a link written in the file at `from_path` leads inside the repository: the repository
// path it names (relative to the file's folder, or to the root when it starts with "/"; "." and
// ".." resolved; "#..." and "?..." dropped; %XX decoded). None for a link with a scheme
// ("https:", "mailto:"), one to another host ("//"), a fragment alone, or one that climbs above
// the root. Whether the path exists is for the caller to check.
[[nodiscard]] std::optional<std::string> repository_path(std::string_view from_path, std::string_view target);

}  // namespace vantrel::desktop::markdown
