#pragma once
// The widgets the views draw with: a thin layer over Dear ImGui that reports every label,
// button, field and selectable entry, and every operation a click starts, to an optional
// recorder. The product installs no recorder; the headless view harness does, because the
// packaged ImGui has no per-widget hooks of its own.
//
// All functions draw into the current ImGui window and must be called between NewFrame and
// Render on the thread that owns the context. None of them fails.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "vantrel_desktop/ui/file_view.h"

namespace vantrel::desktop::ui {

// Text styles of the theme. Heading and mono use their own faces (see fonts.h).
enum class TextStyle { body, heading, weak, strong, mono };

enum class WidgetKind { label, button, selectable, text_field, panel };

// One widget as drawn this frame.
struct DrawnWidget {
  WidgetKind kind;
  std::string text;          // label text as shown; a field's id; a panel's id
  ImVec2 min, max;           // screen rectangle in logical points
  bool highlighted = false;  // selectable entries: drawn as selected
  bool clicked = false;      // buttons and entries: clicked this frame
  TextStyle style = TextStyle::body;
  std::optional<ImU32> color;  // labels drawn in a fixed colour
};

// The operations of App that a click can start.
enum class Operation { connect, refresh_repos, open_repo };

struct StartedOperation {
  Operation operation;
  std::string argument;  // open_repo: the repository id; otherwise empty
};

// Collects what the widgets report. The harness clears `drawn` before each frame.
struct Recorder {
  std::vector<DrawnWidget> drawn;
  std::vector<StartedOperation> started;  // in order, never cleared by the widgets
  // When set, runs instead of the real operation (tests observe clicks without the network).
  std::function<void(const StartedOperation&)> replace_operation;
};

// Installs `recorder` (not owned; null removes it). The product never calls this.
void set_recorder(Recorder* recorder);
Recorder* recorder();

// Runs the operation a click asked for: the real one, unless the recorder replaces it.
// Reports it to the recorder either way.
bool operation_replaced(Operation operation, std::string_view argument);
template <class F>
void start(Operation operation, std::string_view argument, F&& real) {
  if (!operation_replaced(operation, argument)) std::forward<F>(real)();
}

// Plain text in a style, never wrapped; the text is shown as is ("##" and "%" included).
void label(std::string_view text, TextStyle style = TextStyle::body);
// Plain text in a fixed colour.
void colored_label(std::string_view text, ImU32 color, TextStyle style = TextStyle::body);
// Returns true on the frame the button is clicked.
bool button(std::string_view text);
// A full-width entry, drawn selected when `highlighted`; `id` keeps equal texts apart.
// Returns true on the frame it is clicked.
bool selectable(std::string_view text, bool highlighted, int id);
// A single-line text field bound to `value`; every keystroke changes `value` at once.
// `id` names the field (it is not shown). Returns true when the value changed.
bool text_field(const char* id, std::string& value, float width);
// A long text in the monospace face, wrapped at the window's right edge (see text_view.h).
void wrapped_mono_label(std::string_view text);
// A file's text in the monospace face through `view` (line numbers, selection, find; see
// file_view.h), reported as one label with the whole text.
void mono_file(FileView& view, std::string_view text);
// A full-width entry like selectable, with the bytes at `marked` (ascending) drawn in the
// accent colour: the letters a filter matched.
bool marked_selectable(std::string_view text, const std::vector<std::size_t>& marked, bool highlighted, int id);
// For a row that shows only part of a text (display_text.h): while the widget just drawn (or,
// for a bar whose row is cut at its edge, the current window) is hovered, a tooltip with the
// whole text, wrapped, up to kHoverBytes of it. A name is shown as one_line shows it, a status
// with its lines. The shown text is reported as a label.
enum class HoverText { name, status };
void whole_on_hover(std::string_view whole, HoverText kind);
void whole_on_window_hover(std::string_view whole, HoverText kind);
// A horizontal line across the current window.
void separator();
// Vertical space: the next widget's top lies `height` below the bottom of the one drawn last
// (below the top of the window's content when it is the first), with no gap between widgets added.
void space(float height);

// Calls `row(i)` for the rows of a list of `count` equal-height rows that fall inside the current
// window; the rest only take their space, so a list of millions costs what the visible rows cost.
template <class F>
void visible_rows(std::size_t count, F&& row) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(std::min<std::size_t>(count, INT_MAX)));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) row(static_cast<std::size_t>(i));
  }
  clipper.End();
}

// Sizes before drawing, for layouts that place a widget by its size.
ImVec2 label_size(std::string_view text, TextStyle style = TextStyle::body);
ImVec2 button_size(std::string_view text);

// Reports a panel's rectangle (used by the panel layout).
void record_panel(const char* id, ImVec2 min, ImVec2 max);

// Colour of a style in the current theme.
ImU32 style_color(TextStyle style);

// The application's theme: the toolkit's dark style with a slightly dimmed body text, so that
// strong text stands out. Applied once per context.
void apply_theme(ImGuiStyle& style);

}  // namespace vantrel::desktop::ui
