#pragma once
// A long text shown as one wrapped label, cheaply enough to lay out again every frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

namespace vantrel::desktop::ui {

// Draws `text` at the cursor as one label wrapped at the right edge of the current window, in the
// current font: the same item size, row breaks (ImGui's word-wrap rule), tab widths and glyph
// positions as ImGui::TextWrapped. The layout is one pass over the text that skips glyph work
// for every line a row count settles (a line of plain ASCII that fits), and glyphs are built
// only for the rows inside the window's clip rectangle, so a text of megabytes costs little per
// frame. Nothing is kept between frames. `text` is read during the call only; any bytes are
// accepted. Call between NewFrame and Render inside a window.
void wrapped_text(std::string_view text);

// Bytes [begin, end) of one line, counted from the line's first byte, drawn in `color`.
struct ColorRun {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  ImU32 color = 0;
};

// The colours of a text's lines, by line number from zero. Lines without runs, and bytes no run
// covers, are drawn in the text colour. The span stays valid until the source changes.
class LineColors {
 public:
  virtual std::span<const ColorRun> runs(std::size_t line) const = 0;
  // Whether every line has its colours; false while they are still being worked out.
  virtual bool complete() const = 0;
  // The line (from 1) at which the colouring was given up, leaving it and the lines after it
  // in the text colour; none while colouring or when every line was coloured.
  virtual std::optional<std::size_t> stopped_line() const { return std::nullopt; }

 protected:
  ~LineColors() = default;
};

// What file_text marks behind the text, and where it should report a row.
struct FileTextMarks {
  std::span<const std::size_t> matches;  // offsets of find matches, ascending, not overlapping
  std::size_t match_length = 0;
  std::optional<std::size_t> current_match;  // index into `matches`, drawn brighter
  std::size_t selection_begin = 0;           // selected bytes [begin, end); none when equal
  std::size_t selection_end = 0;
  std::optional<std::size_t> reveal;   // a byte offset whose row's top y to report
  const LineColors* colors = nullptr;  // none: the whole text in the text colour
  std::optional<std::size_t> reveal_line;  // a line (from 1) whose first row's top y to report
  std::optional<std::size_t> marked_line;  // a line (from 1) drawn on a band of `marked_color`
  ImU32 marked_color = 0;
};

struct FileTextLayout {
  std::optional<float> reveal_y;                  // screen y of the row holding `reveal`
  std::optional<std::size_t> offset_under_mouse;  // nearest offset when the pointer is over the window
  ImVec2 min, max;                                // the item: gutter and text
  std::optional<float> reveal_line_y;             // screen y of the first row of `reveal_line`
  std::size_t lines = 0;                          // lines of the text, as the gutter numbers them
  std::size_t top_line = 0;  // the line (from 1) of the first row not above the window's top; 0: none
};

// A file's text for reading: a gutter of line numbers (on the first row of each line only),
// then `text` wrapped exactly as wrapped_text wraps it in the width that is left, with the
// find matches and the selection marked behind it and the glyphs in the colours of
// `marks.colors`. Same cost model as wrapped_text, plus one
// count of the line feeds whenever the text changes. Reads `text` and `marks` during the call
// only; any bytes are accepted. Call between NewFrame and Render inside a window.
FileTextLayout file_text(std::string_view text, const FileTextMarks& marks);

}  // namespace vantrel::desktop::ui
