#pragma once
// The file view: a file's text with line numbers, mouse selection and copy, and a find bar.
// What the reader did (selection, the find bar and its matches) is kept between frames for the
// file shown and dropped when another file is shown.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/ui/text_view.h"

namespace vantrel::desktop::ui {

class FileView {
 public:
  // Draws `text` into the current window (the view's scrolling panel) and handles its input:
  // dragging, double-click (word), triple-click (line) and Shift+click select; Ctrl+A selects
  // everything; Ctrl+C puts the selected bytes, as they are, on the clipboard (the clipboard
  // takes a C string: the bytes up to a NUL); Ctrl+F opens the find bar, which marks every
  // match as the query is typed and shows "i из n"; Enter, Shift+Enter, F3 and Shift+F3 move
  // between matches and scroll to them; Escape closes the bar. Case is ignored (ASCII and
  // Cyrillic) until the "Aa" toggle is on. Ctrl+G opens, in the find bar's place, a field
  // "Строка:" beside "строка N из M" (N: the line at the top of the view); Enter there brings
  // that line (clamped to the text's lines) to the top of the view and marks it for a moment.
  // While the view holds the keys (key_focus.h: a click in it, Enter on a file, Tab), Up, Down,
  // Page Up, Page Down scroll it, and Home, End (with Ctrl or not) go to its top and bottom.
  // `text` is read during the call only. Nothing fails.
  void draw(std::string_view text);

  // Colours for the glyphs of the texts drawn from now on (none: the text colour). While they are
  // incomplete, draw asks the window for another frame, so that they fill in without input.
  // `colors` is not owned and must outlive its use here.
  void set_colors(const LineColors* colors) { colors_ = colors; }

  // The selected bytes [begin, end) of the text last drawn.
  std::size_t selection_begin() const { return std::min(anchor_, caret_); }
  std::size_t selection_end() const { return std::max(anchor_, caret_); }
  bool find_open() const { return find_open_; }
  const std::vector<std::size_t>& matches() const { return matches_; }
  std::optional<std::size_t> current_match() const { return current_; }
  // Shows a match found elsewhere (the repository search) in `text`, the text drawn next: the
  // find bar opens holding `query` with "Aa" as `match_case`, bytes [begin, end) are selected,
  // and the next draw scrolls to them. A query that is a pattern rather than text
  // (`pattern`) is shown in the bar with that one match marked.
  void show_match(std::string_view text, std::string_view query, bool match_case, bool pattern, std::size_t begin,
                  std::size_t end);
  bool goto_open() const { return goto_open_; }
  // The line at the top of the view and the text's lines, as the last frame laid them out.
  std::size_t top_line() const { return top_line_; }
  std::size_t line_count() const { return lines_; }
  // The line a go-to marked, while it is marked.
  std::optional<std::size_t> marked_line() const { return marked_line_; }

 private:
  void reset_for(std::string_view text);
  void handle_keys(std::string_view text);
  void draw_find_bar(std::string_view text);
  void search(std::string_view text);
  void step_match(bool backwards);
  void handle_mouse(std::string_view text, std::optional<std::size_t> offset);
  void draw_goto_bar();
  void scroll_keys();

  const LineColors* colors_ = nullptr;
  std::size_t bidi_controls_ = 0;  // in the text shown, counted once per text
  const char* shown_data_ = nullptr;
  std::size_t shown_size_ = 0;
  std::size_t anchor_ = 0, caret_ = 0;
  bool dragging_ = false;

  bool find_open_ = false;
  bool focus_field_ = false;
  std::string query_;
  bool match_case_ = false;
  std::string folded_;  // the text folded once per file, for case-blind search
  bool folded_ready_ = false;
  std::string searched_;  // query and case of `matches_`
  bool searched_case_ = false;
  std::vector<std::size_t> matches_;
  std::optional<std::size_t> current_;
  bool reveal_ = false;  // scroll to the current match in the next layout

  bool goto_open_ = false;
  bool focus_goto_ = false;
  std::string goto_query_;
  std::optional<std::size_t> jump_line_;    // to bring to the top in the next layout
  std::optional<std::size_t> marked_line_;  // marked until `marked_until_` (ImGui time)
  double marked_until_ = 0.0;
  std::size_t top_line_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace vantrel::desktop::ui
