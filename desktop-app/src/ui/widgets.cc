/*
 * Draws labels, buttons, list entries, text fields and tooltips through ImGui and can report what
 * it drew to a recorder. A drawing function pushes the font of its text style, submits the ImGui
 * item, restores the font and then records the text, the item's screen rectangle and its state.
 * The recorder pointer is the state these functions share; while it is null, nothing is recorded
 * and no operation is replaced. Drawing and measuring belong inside an ImGui frame, because they
 * work on the current window, its cursor and the last submitted item.
 */
#include "vantrel_desktop/ui/widgets.h"

#include <algorithm>
#include <utility>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/text_view.h"

namespace vantrel::desktop::ui {
namespace {

// Not owned: the object must outlive its registration, and access takes no lock.
Recorder* g_recorder = nullptr;

const ImVec4 kBodyText{0.86f, 0.87f, 0.89f, 1.0f};
const ImVec4 kStrongText{1.0f, 1.0f, 1.0f, 1.0f};
const ImVec4 kMatchText{1.0f, 0.76f, 0.30f, 1.0f};

// Weak and strong text fall through to the body face; they differ from body text in colour only.
ImFont* font_for(TextStyle style) {
  switch (style) {
    case TextStyle::heading: return face(Face::heading);
    case TextStyle::mono: return face(Face::mono);
    default: return face(Face::body);
  }
}

// Must directly follow the item it describes, since ImGui's item rectangle is that of the last one
// submitted. Text added straight to a draw list submits no item and leaves the rectangle alone.
void record(WidgetKind kind, std::string_view text, bool highlighted, bool clicked, TextStyle style,
            std::optional<ImU32> color = std::nullopt) {
  if (g_recorder == nullptr) return;
  g_recorder->drawn.push_back(DrawnWidget{.kind = kind,
                                          .text = std::string(text),
                                          .min = ImGui::GetItemRectMin(),
                                          .max = ImGui::GetItemRectMax(),
                                          .highlighted = highlighted,
                                          .clicked = clicked,
                                          .style = style,
                                          .color = color});
}

void text_in(std::string_view text, TextStyle style, ImU32 color) {
  ImGui::PushFont(font_for(style));
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // Unformatted: user texts are shown as they are, "%" and "##" included.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

void set_recorder(Recorder* recorder) { g_recorder = recorder; }
Recorder* recorder() { return g_recorder; }

// True means the recorder's replacement ran in place of the operation. The start is noted even
// when the answer is false, as long as a recorder is set.
bool operation_replaced(Operation operation, std::string_view argument) {
  if (g_recorder == nullptr) return false;
  StartedOperation started{operation, std::string(argument)};
  g_recorder->started.push_back(started);
  if (!g_recorder->replace_operation) return false;
  // Receives the local copy, not the vector's element, so a replacement that starts further
  // operations cannot leave its argument dangling when the vector grows.
  g_recorder->replace_operation(started);
  return true;
}

ImU32 style_color(TextStyle style) {
  switch (style) {
    case TextStyle::weak: return ImGui::GetColorU32(ImGuiCol_TextDisabled);
    case TextStyle::strong: return ImGui::GetColorU32(kStrongText);
    default: return ImGui::GetColorU32(ImGuiCol_Text);
  }
}

void label(std::string_view text, TextStyle style) {
  text_in(text, style, style_color(style));
  record(WidgetKind::label, text, false, false, style);
}

void colored_label(std::string_view text, ImU32 color, TextStyle style) {
  text_in(text, style, color);
  record(WidgetKind::label, text, false, false, style, color);
}

bool button(std::string_view text) {
  ImGui::PushFont(font_for(TextStyle::body));
  // ImGui needs a terminated string, which a string_view does not promise. The text is also the
  // button's ID, so equal texts in one ID scope would collide.
  const std::string id(text);
  const bool clicked = ImGui::Button(id.c_str());
  ImGui::PopFont();
  record(WidgetKind::button, text, false, clicked, TextStyle::body);
  return clicked;
}

bool selectable(std::string_view text, bool highlighted, int id) {
  ImGui::PushFont(font_for(TextStyle::body));
  // All entries share the label "##entry"; the pushed id is what tells them apart, so it must be
  // unique among siblings.
  ImGui::PushID(id);
  // The entry gets no label of its own: ImGui would read "##" in a repository id or a path as
  // an id separator. The text is drawn over the entry instead, exactly as given.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  const bool clicked = ImGui::Selectable("##entry", highlighted, 0, ImVec2(0.0f, height));
  // An entry scrolled out of view skips its text but is still recorded below.
  if (ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
  }
  ImGui::PopID();
  ImGui::PopFont();
  record(WidgetKind::selectable, text, highlighted, clicked, TextStyle::body);
  return clicked;
}

bool text_field(const char* id, std::string& value, float width) {
  ImGui::PushFont(font_for(TextStyle::body));
  const std::string hidden = std::string("##") + id;
  ImGui::SetNextItemWidth(width);
  // Every keystroke is the field's value at once; nothing confirms or reverts it. ImGui's Escape
  // would restore the text the field had when it was focused, so the typed text is put back.
  const bool escape_here = ImGui::GetActiveID() == ImGui::GetID(hidden.c_str()) &&
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // The active field is checked before InputText, which gives up focus on Escape. Focused with
  // "ab" and typed on to "abc", the field would go back to "ab"; "abc" is restored and no change
  // is reported.
  std::string typed;
  if (escape_here) typed = value;
  bool changed = ImGui::InputText(hidden.c_str(), &value);
  if (escape_here) {
    value = std::move(typed);
    changed = false;
  }
  ImGui::PopFont();
  // Records the field's id, not its contents.
  record(WidgetKind::text_field, id, false, false, TextStyle::body);
  return changed;
}

void wrapped_mono_label(std::string_view text) {
  ImGui::PushFont(font_for(TextStyle::mono));
  wrapped_text(text);
  ImGui::PopFont();
  record(WidgetKind::label, text, false, false, TextStyle::mono);
}

void mono_file(FileView& view, std::string_view text) {
  ImGui::PushFont(font_for(TextStyle::mono));
  view.draw(text);
  ImGui::PopFont();
  record(WidgetKind::label, text, false, false, TextStyle::mono);
}

// Offsets in `marked` must ascend without duplicates: k moves on only when its offset is reached,
// so a stale one would block those after it. All bytes of a multi-byte character must be marked
// alike, or a run would cut through it.
bool marked_selectable(std::string_view text, const std::vector<std::size_t>& marked, bool highlighted, int id) {
  if (marked.empty()) return selectable(text, highlighted, id);
  ImGui::PushFont(font_for(TextStyle::body));
  ImGui::PushID(id);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##entry", highlighted, 0, ImVec2(0.0f, ImGui::GetTextLineHeight()));
  if (ImGui::IsItemVisible()) {
    // Runs of marked and unmarked bytes, each in its colour, placed one after another (the
    // faces have no kerning, so the pieces line up as the whole would).
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 accent = ImGui::GetColorU32(kMatchText);
    float x = pos.x;
    std::size_t k = 0;
    for (std::size_t b = 0; b < text.size();) {
      const bool on = k < marked.size() && marked[k] == b;
      std::size_t e = b;
      // The first pass always holds, so each run takes at least one byte. With "abcd" and marks
      // {1, 2}, the runs are "a" plain, "bc" accented and "d" plain.
      while (e < text.size() && (k < marked.size() && marked[k] == e) == on) {
        if (on) ++k;
        ++e;
      }
      const char* s = text.data() + b;
      draw_list->AddText(ImVec2(x, pos.y), on ? accent : plain, s, text.data() + e);
      x += ImGui::CalcTextSize(s, text.data() + e).x;
      b = e;
    }
  }
  ImGui::PopID();
  ImGui::PopFont();
  record(WidgetKind::selectable, text, highlighted, clicked, TextStyle::body);
  return clicked;
}

namespace {

void whole_text_tooltip(std::string_view whole, HoverText kind) {
  std::string shown = clip(whole, kHoverBytes);
  if (kind == HoverText::name) shown = one_line(shown);
  want_glyphs(shown);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.6f);
  text_in(shown, TextStyle::body, style_color(TextStyle::body));
  // Recorded before the tooltip ends, while its text is the last item; the shortened text is what
  // gets stored.
  record(WidgetKind::label, shown, false, false, TextStyle::body);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

// Call right after the item it explains, before another is submitted.
void whole_on_hover(std::string_view whole, HoverText kind) {
  if (ImGui::IsItemHovered()) whole_text_tooltip(whole, kind);
}

void whole_on_window_hover(std::string_view whole, HoverText kind) {
  if (ImGui::IsWindowHovered()) whole_text_tooltip(whole, kind);
}

void separator() { ImGui::Separator(); }

void space(float height) {
  // From the bottom of the line drawn last (the window's top when none was), whatever gap that
  // line's own spacing (a grid's row gap, say) has already added.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // With a last line at y 100, 17 high, and a row gap of 4, the cursor stands at 121; space(10)
  // moves it to 127, not 131.
  const float last_bottom = window->DC.CursorPosPrevLine.y + window->DC.PrevLineSize.y;
  ImGui::SetCursorScreenPos(ImVec2(window->DC.CursorPos.x, last_bottom + height));
}

ImVec2 label_size(std::string_view text, TextStyle style) {
  ImGui::PushFont(font_for(style));
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  ImGui::PopFont();
  return size;
}

// Mirrors ImGui's own button layout: a 40 by 13 text with padding 4 by 3 gives 48 by 19.
ImVec2 button_size(std::string_view text) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 text_size = label_size(text, TextStyle::body);
  return ImVec2(text_size.x + 2 * padding.x, text_size.y + 2 * padding.y);
}

// A panel is not an ImGui item here, so the caller supplies the rectangle.
void record_panel(const char* id, ImVec2 min, ImVec2 max) {
  if (g_recorder == nullptr) return;
  g_recorder->drawn.push_back(DrawnWidget{.kind = WidgetKind::panel, .text = id, .min = min, .max = max});
}

void apply_theme(ImGuiStyle& style) {
  // Comes first because it overwrites the whole colour table, the text colour set next included.
  ImGui::StyleColorsDark(&style);
  style.Colors[ImGuiCol_Text] = kBodyText;
  style.WindowRounding = 0.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 3.0f;
  style.WindowBorderSize = 0.0f;
  style.ChildBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(8.0f, 4.0f);
}

}  // namespace vantrel::desktop::ui
