#include "vantrel_desktop/ui/file_view.h"

#include <algorithm>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/key_focus.h"
#include "vantrel_desktop/ui/text_search.h"
#include "vantrel_desktop/ui/text_view.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop::ui {
namespace {

constexpr char kFindField[] = "find_query";
constexpr char kGotoField[] = "goto_line";
constexpr double kMarkSeconds = 1.2;  // how long a go-to marks its line

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
// The window backend reports keys without an ImGui name (F, F3) by their GLFW code.
bool raw_key_pressed(int key) { return ImGui::IsKeyPressed(key, false); }

bool word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

}  // namespace

void FileView::reset_for(std::string_view text) {
  shown_data_ = text.data();
  shown_size_ = text.size();
  bidi_controls_ = count_bidi_controls(text);
  anchor_ = caret_ = 0;
  dragging_ = false;
  folded_.clear();
  folded_.shrink_to_fit();
  folded_ready_ = false;
  searched_.clear();
  matches_.clear();
  current_.reset();
  reveal_ = false;
  jump_line_.reset();
  marked_line_.reset();
}

void FileView::search(std::string_view text) {
  if (query_ == searched_ && match_case_ == searched_case_) return;
  searched_ = query_;
  searched_case_ = match_case_;
  if (match_case_) {
    matches_ = find_all(text, query_);
  } else {
    if (!folded_ready_) {
      fold_case(text, folded_);
      folded_ready_ = true;
    }
    std::string needle;
    fold_case(query_, needle);
    matches_ = find_all(folded_, needle);
  }
  // The first match at or after the selection, as an editor continues from the cursor.
  current_.reset();
  if (!matches_.empty()) {
    const auto at = std::lower_bound(matches_.begin(), matches_.end(), selection_begin());
    current_ = at == matches_.end() ? 0 : static_cast<std::size_t>(at - matches_.begin());
    reveal_ = true;
  }
}

void FileView::step_match(bool backwards) {
  if (matches_.empty()) return;
  const std::size_t n = matches_.size();
  const std::size_t at = current_.value_or(0);
  current_ = backwards ? (at + n - 1) % n : (at + 1) % n;
  reveal_ = true;
}

void FileView::handle_keys(std::string_view text) {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl && raw_key_pressed(GLFW_KEY_F)) {
    find_open_ = true;
    focus_field_ = true;
    goto_open_ = false;  // the two bars share their place
  }
  if (io.KeyCtrl && raw_key_pressed(GLFW_KEY_G)) {
    goto_open_ = true;
    focus_goto_ = true;
    goto_query_.clear();
    find_open_ = false;
  }
  if (find_open_ && key_pressed(ImGuiKey_Escape)) {
    find_open_ = false;
    return;
  }
  if (goto_open_ && key_pressed(ImGuiKey_Escape)) {
    goto_open_ = false;
    return;
  }
  if (find_open_ && raw_key_pressed(GLFW_KEY_F3)) step_match(io.KeyShift);
  // Ctrl+A and Ctrl+C belong to a text field while one is being edited.
  if (io.WantTextInput) return;
  if (io.KeyCtrl && key_pressed(ImGuiKey_A)) {
    anchor_ = 0;
    caret_ = text.size();
  }
  if (io.KeyCtrl && key_pressed(ImGuiKey_C) && selection_begin() < selection_end()) {
    const std::string bytes(text.substr(selection_begin(), selection_end() - selection_begin()));
    ImGui::SetClipboardText(bytes.c_str());
  }
}

namespace {

// Begins the find or the go-to-line bar: a small window over the current view's top right corner,
// so the text does not move under it. The caller ends it with ImGui::End().
void begin_corner_bar(const char* id) {
  const ImVec2 view_min = ImGui::GetWindowPos();
  const float view_width = ImGui::GetWindowWidth();
  const float width = 330.0f;
  ImGui::SetNextWindowPos(ImVec2(view_min.x + std::max(0.0f, view_width - width - 16.0f), view_min.y + 4.0f));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void FileView::draw_find_bar(std::string_view text) {
  begin_corner_bar("##find_bar");
  if (focus_field_) {
    ImGui::SetKeyboardFocusHere();
    focus_field_ = false;
  }
  begin_field_stop(kFindField);
  text_field(kFindField, query_, 170.0f);
  end_field_stop();
  if (ImGui::IsItemDeactivated() && key_pressed(ImGuiKey_Enter)) {
    step_match(ImGui::GetIO().KeyShift);
    focus_field_ = true;  // Enter ends the edit; the next Enter moves on again
  }
  ImGui::SameLine();
  if (button(match_case_ ? "[Aa]" : "Aa")) match_case_ = !match_case_;
  search(text);
  ImGui::SameLine();
  const std::string count = matches_.empty()
                                ? std::string("0 из 0")
                                : std::to_string(current_.value_or(0) + 1) + " из " + std::to_string(matches_.size());
  label(count, TextStyle::weak);
  ImGui::End();
}

void FileView::draw_goto_bar() {
  begin_corner_bar("##goto_bar");
  label("Строка:");
  ImGui::SameLine();
  begin_field_stop(kGotoField);
  if (focus_goto_) {
    ImGui::SetKeyboardFocusHere();
    focus_goto_ = false;
  }
  text_field(kGotoField, goto_query_, 90.0f);
  end_field_stop();
  const bool entered = ImGui::IsItemDeactivated() && key_pressed(ImGuiKey_Enter);
  ImGui::SameLine();
  label("строка " + std::to_string(top_line_) + " из " + std::to_string(lines_), TextStyle::weak);
  ImGui::End();
  if (!entered) return;
  // Digits only, blanks around them allowed; a number past the end means the last line.
  std::string_view digits = goto_query_;
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    focus_goto_ = true;  // nothing to go to: the field stays for another try
    return;
  }
  std::size_t line = 0;
  for (const char d : digits) {
    line = line > lines_ ? line : line * 10 + static_cast<std::size_t>(d - '0');
  }
  line = std::clamp<std::size_t>(line, 1, std::max<std::size_t>(lines_, 1));
  jump_line_ = line;
  marked_line_ = line;
  marked_until_ = ImGui::GetTime() + kMarkSeconds;
  goto_open_ = false;
  set_key_area(KeyArea::file_view);
}

void FileView::scroll_keys() {
  if (!takes_keys(KeyArea::file_view)) return;
  auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); };
  const float line = ImGui::GetTextLineHeight();
  const float page = std::max(line, ImGui::GetWindowHeight() - 2.0f * line);
  float y = ImGui::GetScrollY();
  if (pressed(ImGuiKey_UpArrow)) y -= line;
  if (pressed(ImGuiKey_DownArrow)) y += line;
  if (pressed(ImGuiKey_PageUp)) y -= page;
  if (pressed(ImGuiKey_PageDown)) y += page;
  // Home and End go to the top and the bottom, with Ctrl or without: the text wraps, so there is
  // no line end to scroll to sideways.
  if (pressed(ImGuiKey_Home)) y = 0.0f;
  if (pressed(ImGuiKey_End)) y = ImGui::GetScrollMaxY();
  if (y != ImGui::GetScrollY()) ImGui::SetScrollY(std::clamp(y, 0.0f, ImGui::GetScrollMaxY()));
}

void FileView::handle_mouse(std::string_view text, std::optional<std::size_t> offset) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!offset) return;
  const std::size_t at = std::min(*offset, text.size());
  if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const int clicks = io.MouseClickedCount[ImGuiMouseButton_Left];
    if (clicks == 2) {
      std::size_t b = at, e = at;
      while (b > 0 && word_byte(text[b - 1])) --b;
      while (e < text.size() && word_byte(text[e])) ++e;
      anchor_ = b;
      caret_ = e;
    } else if (clicks >= 3) {
      const std::size_t feed = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      const std::size_t b = feed == std::string_view::npos ? 0 : feed + 1;
      const std::size_t next = text.find('\n', at);
      anchor_ = b;
      caret_ = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      if (!io.KeyShift) anchor_ = at;
      caret_ = at;
      dragging_ = true;
    }
    return;
  }
  if (dragging_ && ImGui::IsMouseDown(ImGuiMouseButton_Left)) caret_ = at;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) dragging_ = false;
}

void FileView::draw(std::string_view text) {
  if (text.data() != shown_data_ || text.size() != shown_size_) reset_for(text);
  tab_stop(KeyArea::file_view);
  if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) set_key_area(KeyArea::file_view);
  handle_keys(text);
  scroll_keys();
  if (find_open_) {
    draw_find_bar(text);
  }
  if (goto_open_) draw_goto_bar();
  FileTextMarks marks;
  if (find_open_) {
    marks.matches = matches_;
    marks.match_length = searched_.size();
    marks.current_match = current_;
    if (reveal_ && current_) marks.reveal = matches_[*current_];
  }
  marks.selection_begin = selection_begin();
  marks.selection_end = selection_end();
  marks.colors = colors_;
  marks.reveal_line = jump_line_;
  if (marked_line_) {
    const double left = marked_until_ - ImGui::GetTime();
    if (left <= 0.0) {
      marked_line_.reset();
    } else {
      // Fades out over the last half of its time.
      const double alpha = std::min(1.0, 2.0 * left / kMarkSeconds);
      marks.marked_line = marked_line_;
      marks.marked_color = IM_COL32(0xE0, 0x9A, 0x28, static_cast<int>(0x70 * alpha));
    }
  }
  // The window sleeps without input; a pending colouring keeps frames coming. Only a window
  // backend can be woken (a headless test draws its frames itself).
  if (((colors_ != nullptr && !colors_->complete()) || marked_line_) && ImGui::GetIO().BackendPlatformName != nullptr) {
    glfwPostEmptyEvent();
  }
  // Direction controls make a text read differently from what a compiler sees; said before the
  // text, as code hosts do.
  if (bidi_controls_ > 0) {
    label("В файле есть управляющие символы направления текста: " + std::to_string(bidi_controls_) + ".",
          TextStyle::strong);
  }
  // Colours given up on a line the syntax engine took too long over: said above the text, so
  // that the plain lines from there on are not taken for text of no language.
  if (colors_ != nullptr) {
    if (const std::optional<std::size_t> line = colors_->stopped_line()) {
      label("подсветка остановлена на строке " + std::to_string(*line), TextStyle::weak);
    }
  }
  const ImVec2 window_pos = ImGui::GetWindowPos();
  const FileTextLayout layout = file_text(text, marks);
  if (marks.reveal && layout.reveal_y) {
    ImGui::SetScrollFromPosY(*layout.reveal_y - window_pos.y, 0.35f);
    reveal_ = false;
  }
  top_line_ = layout.top_line;
  lines_ = layout.lines;
  if (jump_line_ && layout.reveal_line_y) {
    // The line's top at the top of the view, below the window's padding.
    const float content_y = *layout.reveal_line_y - window_pos.y + ImGui::GetScrollY();
    ImGui::SetScrollY(std::max(0.0f, content_y - ImGui::GetStyle().WindowPadding.y));
    jump_line_.reset();
  }
  handle_mouse(text, layout.offset_under_mouse);
}

}  // namespace vantrel::desktop::ui
