// The file panel: the open repository's files as a folder tree (folders first, each level in the
// listing's order), or the filter's flat list of matches while the filter holds text; and the
// breadcrumb above the file view. Both lists draw only the rows in view, so a folder of many
// thousand files or a chain of a thousand folders costs what a screenful of rows costs.
#include "file_tree_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/app/prepared_listing.h"
#include "vantrel_desktop/core/file_tree.h"
#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/key_focus.h"
#include "vantrel_desktop/ui/panel_layout.h"
#include "vantrel_desktop/ui/path_filter.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop {
namespace {

using ui::KeyArea;
using ui::TextStyle;

constexpr char kOpenFolder[] = "▾ ";
constexpr char kClosedFolder[] = "▸ ";
constexpr float kIndentStep = 14.0f;

bool key(ImGuiKey k) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(k)); }

// Set when an open has run this frame: the file list it left is a new one even if it happens to
// sit at the same address with the same length as the old.
bool g_files_replaced = false;

// What the file panel keeps between frames, for the files of one open.
struct FileListState {
  const void* files = nullptr;  // identity of the list the state belongs to
  std::size_t count = 0;
  std::string filter;
  std::string filtered_for;  // the filter `shown` was computed for
  bool filtered = false;
  std::size_t shown = 0;                // rows: the files that match `filtered_for`
  std::optional<ui::PathFilter> index;  // the paths folded, made at the first query
  std::size_t cursor = 0;               // row of the matches that Up/Down move and Enter opens
  int frame = -2;                       // the ImGui frame that last drew the panel
  std::shared_ptr<FileTree> tree;       // the open's prepared one, or made when first shown
  std::size_t tree_cursor = 0;          // row of the tree that the keys move
  bool scroll_to_cursor = false;
  bool was_filtering = false;
};

FileListState& file_list_state(const App& app) {
  static FileListState state;
  // The state belongs to the list drawn in this or the previous frame: a list drawn after a gap
  // (another view, another ImGui context) or put in place by an open starts afresh.
  const int frame = ImGui::GetFrameCount();
  if (g_files_replaced || (state.frame != frame && state.frame + 1 != frame) || state.files != app.files.data() ||
      state.count != app.files.size()) {
    g_files_replaced = false;
    state = FileListState{};
    state.files = app.files.data();
    state.count = app.files.size();
    // The atlas gains the characters of the new names and texts before the next frame.
    ui::want_glyphs(kOpenFolder);
    ui::want_glyphs(kClosedFolder);
    const std::shared_ptr<PreparedListing>& listing = app.listing;
    if (listing && listing->files == app.files.data() && listing->count == app.files.size()) {
      ui::want_glyphs(listing->characters);
      state.tree = std::shared_ptr<FileTree>(listing, &listing->tree);
    } else {
      for (const auto& [path, text] : app.files) {
        ui::want_glyphs(ui::needs_marks(path) ? ui::one_line(path) : path);  // as the list shows it
        ui::want_glyphs(text);
      }
    }
  }
  state.frame = frame;
  return state;
}

FileTree& tree_of(FileListState& state, const App& app) {
  if (!state.tree) {
    std::vector<std::string_view> paths;
    paths.reserve(app.files.size());
    for (const auto& file : app.files) paths.emplace_back(file.first);
    state.tree = std::make_shared<FileTree>(paths);
  }
  return *state.tree;
}

std::string shown_name(std::string_view name) { return ui::row_text(name); }

float row_height() { return ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y; }

// Rows of the list window that fit in its height, at least one.
std::size_t page_rows() {
  return static_cast<std::size_t>(std::max(1.0f, std::floor(ImGui::GetWindowHeight() / row_height()) - 1.0f));
}

// Scrolls the list window so that row `k` is inside it (from the next frame on).
void keep_in_view(std::size_t k) {
  const float h = row_height();
  const float pad = ImGui::GetStyle().WindowPadding.y;
  const float top = pad + static_cast<float>(k) * h;
  const float scroll = ImGui::GetScrollY();
  const float height = ImGui::GetWindowHeight();
  if (top < scroll + pad) {
    ImGui::SetScrollY(std::max(0.0f, top - pad));
  } else if (top + h > scroll + height - pad) {
    ImGui::SetScrollY(top + h - height + pad);
  }
}

// Up and Down (and, unless a field has the other keys, Page Up, Page Down, Home and End) on a
// list of `count` rows; true when `cursor` moved.
bool move_cursor(std::size_t& cursor, std::size_t count, bool arrows_only = false) {
  if (count == 0) return false;
  const std::size_t before = cursor = std::min(cursor, count - 1);
  const std::size_t page = page_rows();
  if (key(ImGuiKey_DownArrow)) cursor = std::min(cursor + 1, count - 1);
  if (key(ImGuiKey_UpArrow) && cursor > 0) --cursor;
  if (arrows_only) return cursor != before;
  if (key(ImGuiKey_PageDown)) cursor = std::min(cursor + page, count - 1);
  if (key(ImGuiKey_PageUp)) cursor = cursor > page ? cursor - page : 0;
  if (key(ImGuiKey_Home)) cursor = 0;
  if (key(ImGuiKey_End)) cursor = count - 1;
  return cursor != before;
}

void open_file(App& app, std::size_t index) {
  app.selected_file = index;
  ui::set_key_area(KeyArea::file_view);
}

// The tree's keys: the cursor keys move the row; Right opens a folder (or steps into an open
// one), Left closes it (or steps out to the folder above); Enter opens a file or a folder.
void tree_keys(App& app, FileListState& state, FileTree& tree) {
  const std::vector<FileTree::Node>& rows = tree.rows();
  if (!ui::takes_keys(KeyArea::file_list) || rows.empty()) return;
  std::size_t& cursor = state.tree_cursor;
  if (move_cursor(cursor, rows.size())) state.scroll_to_cursor = true;
  const FileTree::Node node = rows[cursor];
  const bool folder = tree.is_folder(node);
  if (key(ImGuiKey_RightArrow) && folder) {
    if (!tree.is_open(node)) {
      tree.set_open(node, true);
    } else if (tree.has_children(node)) {
      ++cursor;
      state.scroll_to_cursor = true;
    }
  } else if (key(ImGuiKey_LeftArrow)) {
    if (folder && tree.is_open(node)) {
      tree.set_open(node, false);
    } else if (const FileTree::Node up = tree.parent(node); up != FileTree::npos) {
      cursor = tree.row_of(up);
      state.scroll_to_cursor = true;
    }
  } else if (key(ImGuiKey_Enter) || key(ImGuiKey_KeyPadEnter)) {
    if (folder) {
      tree.set_open(node, !tree.is_open(node));
    } else {
      open_file(app, tree.file(node));
    }
  }
}

void tree_list(App& app, FileListState& state) {
  FileTree& tree = tree_of(state, app);
  if (state.was_filtering) {
    // Back from the matches: the tree shows where the file chosen among them lies.
    state.was_filtering = false;
    if (app.selected_file) {
      if (const std::size_t row = tree.reveal(tree.node_of_file(*app.selected_file)); row != FileTree::npos) {
        state.tree_cursor = row;
        state.scroll_to_cursor = true;
      }
    }
  }
  tree_keys(app, state, tree);
  const std::vector<FileTree::Node>& rows = tree.rows();
  if (state.scroll_to_cursor && !rows.empty()) keep_in_view(std::min(state.tree_cursor, rows.size() - 1));
  state.scroll_to_cursor = false;
  const bool list_keys = ui::key_area() == KeyArea::file_list;
  // Deep rows stop moving right at half the panel, so a long chain of folders stays readable.
  const float max_indent = std::max(0.0f, ImGui::GetContentRegionAvail().x * 0.5f);
  const float file_pad = ui::label_size(kClosedFolder).x;
  std::optional<std::size_t> clicked;
  ui::visible_rows(rows.size(), [&](std::size_t k) {
    const FileTree::Node node = rows[k];
    const bool folder = tree.is_folder(node);
    const float indent = std::min(static_cast<float>(tree.depth(node)) * kIndentStep, max_indent);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent + (folder ? 0.0f : file_pad));
    const std::string text = folder ? (tree.is_open(node) ? kOpenFolder : kClosedFolder) + shown_name(tree.name(node))
                                    : shown_name(tree.name(node));
    const bool highlighted = (!folder && app.selected_file == tree.file(node)) || (list_keys && k == state.tree_cursor);
    if (ui::selectable(text, highlighted, static_cast<int>(node))) clicked = k;
    if (tree.name(node).size() > ui::kRowBytes) ui::whole_on_hover(tree.name(node), ui::HoverText::name);
  });
  if (!clicked) return;
  // Applied after the rows are drawn: opening a folder changes them.
  const FileTree::Node node = rows[*clicked];
  state.tree_cursor = *clicked;
  ui::set_key_area(KeyArea::file_list);
  if (tree.is_folder(node)) {
    tree.set_open(node, !tree.is_open(node));
  } else {
    app.selected_file = tree.file(node);
  }
}

// The filter's matches, best first, with the matched letters marked.
void match_list(App& app, FileListState& state, bool field_active, bool entered) {
  state.was_filtering = true;
  auto row = [&state](std::size_t k) { return state.index ? state.index->at(k) : k; };
  if (state.shown != 0 && (field_active || ui::takes_keys(KeyArea::file_list))) {
    if (move_cursor(state.cursor, state.shown, field_active)) state.scroll_to_cursor = true;
  }
  if (state.cursor < state.shown &&
      (entered || (ui::takes_keys(KeyArea::file_list) && key(ImGuiKey_Enter)))) {
    open_file(app, row(state.cursor));
  }
  if (state.scroll_to_cursor && state.shown != 0) keep_in_view(state.cursor);
  state.scroll_to_cursor = false;
  ui::visible_rows(state.shown, [&](std::size_t k) {
    const std::size_t index = row(k);
    const std::string& path = app.files[index].first;
    const bool highlighted = app.selected_file == index || k == state.cursor;
    // At most a row's length of the path; the matched letters marked where the row shows the
    // path's own bytes; the whole path on hover when the row cuts it.
    bool cut = false;
    const std::string shown = ui::row_text(path, &cut);
    const std::size_t own = cut ? shown.size() - std::string_view("…").size() : shown.size();
    std::vector<std::size_t> marks;
    if (state.index && std::string_view(shown).substr(0, own) == std::string_view(path).substr(0, own)) {
      marks = state.index->marks(index);
      std::erase_if(marks, [own](std::size_t b) { return b >= own; });
    }
    const bool clicked = ui::marked_selectable(shown, marks, highlighted, static_cast<int>(index));
    if (cut) ui::whole_on_hover(path, ui::HoverText::name);
    if (clicked) {
      app.selected_file = index;
      state.cursor = k;
      ui::set_key_area(KeyArea::file_list);
    }
  });
}

}  // namespace

void file_list_replaced() { g_files_replaced = true; }

void file_panel(App& app) {
  FileListState& state = file_list_state(app);
  ui::label("Файлы", TextStyle::strong);
  ui::begin_field_stop(view_ids::kFileFilter);
  ui::text_field(view_ids::kFileFilter, state.filter, -1.0f);
  ui::end_field_stop();
  const bool field_active = ImGui::IsItemActive();
  const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  if (!state.filtered || state.filtered_for != state.filter) {
    if (!state.index && !state.filter.empty()) {
      std::vector<std::string_view> paths;
      paths.reserve(app.files.size());
      for (const auto& file : app.files) paths.emplace_back(file.first);
      state.index.emplace(paths);
    }
    // The order and the marked letters are settled for the rows drawn only.
    state.shown = state.index ? state.index->select(state.filter) : app.files.size();
    state.filtered_for = state.filter;
    state.filtered = true;
    state.cursor = 0;
  }
  ui::tab_stop(KeyArea::file_list);
  ImGui::BeginChild("file_list");
  if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ui::set_key_area(KeyArea::file_list);
  if (state.filter.empty()) {
    tree_list(app, state);
  } else {
    match_list(app, state, field_active, entered);
  }
  ImGui::EndChild();
}

void file_breadcrumb(App& app) {
  if (!app.selected_file || *app.selected_file >= app.files.size()) return;
  FileListState& state = file_list_state(app);
  FileTree& tree = tree_of(state, app);
  const FileTree::Node file = tree.node_of_file(*app.selected_file);
  const std::vector<FileTree::Node> folders = tree.folders_above(file);
  const std::string name = shown_name(tree.name(file));
  constexpr char kSeparator[] = "›";
  constexpr char kElided[] = "…";
  // From the file leftwards, as many folders as the bar's width holds; "…" for the rest.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float room = ImGui::GetContentRegionAvail().x - ui::label_size(kElided).x - gap;
  float used = ui::label_size(name, TextStyle::weak).x;
  const float step = ui::label_size(kSeparator, TextStyle::weak).x + 2 * gap;
  std::size_t first = folders.size();
  std::vector<std::string> names(folders.size());
  while (first > 0) {
    names[first - 1] = shown_name(tree.name(folders[first - 1]));
    const float width = ui::button_size(names[first - 1]).x + step;
    if (used + width > room) break;
    used += width;
    --first;
  }
  ui::BarRow row;
  if (first > 0) {
    row.next_left(ui::label_size(kElided, TextStyle::weak));
    ui::label(kElided, TextStyle::weak);
  }
  std::optional<FileTree::Node> clicked;
  for (std::size_t i = first; i < folders.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    row.next_left(ui::button_size(names[i]));
    if (ui::button(names[i])) clicked = folders[i];
    ImGui::PopID();
    row.next_left(ui::label_size(kSeparator, TextStyle::weak));
    ui::label(kSeparator, TextStyle::weak);
  }
  row.next_left(ui::label_size(name, TextStyle::weak));
  ui::label(name, TextStyle::weak);
  if (!clicked) return;
  // The folder shown in the tree: the filter gives way to it, the folder opens, the keyboard's
  // row goes to it and the list scrolls there.
  state.filter.clear();
  tree.set_open(*clicked, true);
  if (const std::size_t at = tree.reveal(*clicked); at != FileTree::npos) state.tree_cursor = at;
  state.scroll_to_cursor = true;
  ui::set_key_area(KeyArea::file_list);
}

}  // namespace vantrel::desktop
