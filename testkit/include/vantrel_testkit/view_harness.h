#pragma once
// A headless Dear ImGui context for view tests: the application's fonts and theme, a fixed
// display size, no window and no GPU. It runs App::update (or any drawing code) frame by frame
// with a recorder installed in the widget layer, so a test can read back which widgets were
// drawn, in which order, where, which entries are highlighted, and which operations a click
// started, and can click, type and drag by feeding ImGui pointer and keyboard input.
//
// One harness at a time per thread: it makes its context current and installs its recorder
// until it is destroyed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/text_view.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::testkit {

class ViewHarness {
 public:
  using Draw = std::function<void()>;

  // `record` false leaves the widget layer without a recorder (what the product runs).
  explicit ViewHarness(ImVec2 display_size = ImVec2(960.0f, 640.0f), bool record = true);
  ~ViewHarness();
  ViewHarness(const ViewHarness&) = delete;
  ViewHarness& operator=(const ViewHarness&) = delete;

  // One frame: NewFrame with the pending input, `draw`, Render.
  void frame(const Draw& draw);
  void frame(desktop::App& app) {
    frame([&] { app.update(); });
  }
  // Runs `count` frames without new input (lets ImGui settle sizes and hover state).
  void frames(desktop::App& app, int count);

  // What the last frame drew, in drawing order.
  const std::vector<desktop::ui::DrawnWidget>& drawn() const { return recorder_.drawn; }
  // The texts of the last frame's widgets other than panels, in drawing order.
  std::vector<std::string> texts() const;
  // The texts of the selectable entries the last frame drew inside the panel `panel_id`, in
  // drawing order.
  std::vector<std::string> entries_in(std::string_view panel_id) const;
  // The first widget of the last frame with exactly this text (and kind, when given).
  const desktop::ui::DrawnWidget* find(std::string_view text,
                                       std::optional<desktop::ui::WidgetKind> kind = std::nullopt) const;
  const desktop::ui::DrawnWidget* panel(std::string_view id) const { return find(id, desktop::ui::WidgetKind::panel); }

  // Every operation a click started since the harness was made.
  const std::vector<desktop::ui::StartedOperation>& started() const { return recorder_.started; }
  // Runs `replacement` instead of App's real operations (no network). Without it, the real
  // operations run.
  void replace_operations(std::function<void(const desktop::ui::StartedOperation&)> replacement) {
    recorder_.replace_operation = std::move(replacement);
  }

  // Clicks the centre of the widget the last frame drew with `text` (and kind; the
  // `occurrence`-th of several equal ones, from zero): pointer over it,
  // press, release, one frame each. The click takes effect in the release frame, which is then
  // the last frame. Returns whether that widget reported the click; false also when the last
  // frame drew no such widget.
  bool click(desktop::App& app, std::string_view text, std::optional<desktop::ui::WidgetKind> kind = std::nullopt,
             std::size_t occurrence = 0);
  // Types UTF-8 text into the focused field, one frame.
  void type(desktop::App& app, std::string_view text);
  // Presses and releases a key (ImGuiKey_Enter, ..., or a window-system key code such as F3),
  // one frame each, with Ctrl and Shift held when asked.
  void press_key(desktop::App& app, int key, bool ctrl = false, bool shift = false);
  // What the application last put on the clipboard.
  const std::string& clipboard() const { return clipboard_; }
  // Presses at `from`, moves to `to`, releases: one frame per step.
  void drag(desktop::App& app, ImVec2 from, ImVec2 to);
  // Scrolls the mouse wheel at `at` (positive: towards the top), one frame.
  void wheel(desktop::App& app, ImVec2 at, float lines);

  // The draw data of the last frame (valid until the next frame).
  ImDrawData* draw_data() const;
  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  desktop::ui::Recorder recorder_;
  bool record_;
  ImVec2 display_size_;
  std::string clipboard_;
};

// A file's text as the file view draws it: file_text in the mono face, in a window of `size` at
// the display's top left, over two frames so that sizes have settled.
struct DrawnFileText {
  desktop::ui::FileTextLayout layout;
  std::vector<ImDrawVert> glyphs;  // the first vertex of each glyph's quad, in drawing order
  ImU32 text_colour = 0, dimmed_colour = 0;
};
DrawnFileText draw_file_text(ViewHarness& harness, std::string_view text, const desktop::ui::FileTextMarks& marks,
                             ImVec2 size);

}  // namespace vantrel::testkit
