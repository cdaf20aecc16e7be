// The status bar of a running operation: step text, progress, "Отмена".
#include "progress_view.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/panel_layout.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop {
namespace {

constexpr float kBarWidth = 160.0f;

// "3,4 МиБ": bytes received of an answer whose length was not announced.
std::string bytes_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%llu КиБ", static_cast<unsigned long long>(bytes / 1024));
  } else {
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::snprintf(text, sizeof text, "%.1f МиБ", mib);
  }
  return text;
}

}  // namespace

bool operation_status_bar(App& app) {
  if (!app.operation_running()) return false;
  const auto progress = app.operation_progress();
  if (!progress) return false;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    app.cancel_operation();
    return false;  // the status line shows the cancel this same frame
  }

  ui::BarRow row;
  ui::want_glyphs(progress->text);
  ui::want_glyphs(kCancelButton);
  // The bar is only as high as a line of text: the button goes without vertical padding.
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(padding.x, 0.0f));
  const ImVec2 button = ui::button_size(kCancelButton);
  row.next_right(button);
  const bool cancel = ui::button(kCancelButton);
  ImGui::PopStyleVar();

  const float line = ui::label_size("", ui::TextStyle::weak).y;
  if (progress->total > 0) {
    row.next_right(ImVec2(kBarWidth, line));
    const double fraction =
        static_cast<double>(std::min(progress->done, progress->total)) / static_cast<double>(progress->total);
    ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(kBarWidth, line));
  } else if (progress->done > 0) {
    const std::string so_far = bytes_text(progress->done);
    ui::want_glyphs(so_far);
    row.next_right(ui::label_size(so_far, ui::TextStyle::weak));
    ui::label(so_far, ui::TextStyle::weak);
  }
  row.next_left(ui::label_size(progress->text, ui::TextStyle::weak));
  ui::label(progress->text, ui::TextStyle::weak);

  if (cancel) app.cancel_operation();
  return true;
}

}  // namespace vantrel::desktop
