// App::update: the whole window, drawn every frame from App alone. One function per panel,
// in the order the window is built: top bar, status bar, then the login screen or the
// repository panel and the repository view.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "history_view.h"
#include "progress_view.h"
#include "vantrel_desktop/app/app.h"
#include "search_view.h"
#include "file_content_view.h"
#include "file_tree_view.h"
#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/file_view.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/highlight.h"
#include "vantrel_desktop/ui/key_focus.h"
#include "vantrel_desktop/ui/text_zoom.h"
#include "vantrel_desktop/ui/panel_layout.h"
#include "vantrel_desktop/ui/path_filter.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_desktop/ui/window.h"

namespace vantrel::desktop {
namespace {

using ui::Operation;
using ui::TextStyle;

constexpr ImU32 kIndicatorColor = IM_COL32(0x56, 0xE0, 0xA0, 0xFF);
constexpr char kConnect[] = "Подключиться через Orvo Drive";
constexpr char kRefresh[] = "Обновить";
constexpr float kFieldWidth = 340.0f;

// A button that starts a connect or a refresh: greyed out while an operation runs, since a
// second one would cancel the first (the status bar's "Отмена" does that on purpose).
bool operation_button(const App& app, const char* text) {
  ImGui::BeginDisabled(app.operation_running());
  const bool clicked = ui::button(text);
  ImGui::EndDisabled();
  return clicked;
}

void top_bar(App& app) {
  ui::BarRow row;
  row.next_left(ui::label_size("Vantrel", TextStyle::heading));
  ui::label("Vantrel", TextStyle::heading);
  row.next_left(ui::label_size("десктоп · ORVO OS", TextStyle::weak));
  ui::label("десктоп · ORVO OS", TextStyle::weak);

  // Right to left: the button sits at the right edge, the indicator to its left.
  if (!app.token) {
    row.next_right(ui::button_size(kConnect));
    if (operation_button(app, kConnect)) ui::start(Operation::connect, "", [&] { app.start_connect(); });
    return;
  }
  row.next_right(ui::button_size(kRefresh));
  if (operation_button(app, kRefresh)) ui::start(Operation::refresh_repos, "", [&] { app.start_refresh_repos(); });
  bool cut = false;
  const std::string indicator = "● " + (app.user.empty() ? std::string("подключено") : ui::row_text(app.user, &cut));
  ui::want_glyphs(indicator);
  row.next_right(ui::label_size(indicator));
  ui::colored_label(indicator, kIndicatorColor);
  if (cut) ui::whole_on_hover(app.user, ui::HoverText::name);
}

void status_bar(App& app) {
  if (operation_status_bar(app)) return;  // an operation runs: its step, progress and "Отмена"
  bool cut = false;
  const std::string shown = ui::first_line_text(app.status, &cut);
  ui::want_glyphs(shown);
  ui::BarRow row;
  const ImVec2 size = ui::label_size(shown, TextStyle::weak);
  row.next_left(size);
  ui::label(shown, TextStyle::weak);
  // The bar shows one line of the status, cut at its edge; whenever that is not all of it
  // (more lines, a longer line, a wider one), hovering the bar shows the whole status.
  cut = cut || ImGui::GetItemRectMin().x + size.x > ImGui::GetWindowPos().x + ImGui::GetWindowWidth();
  if (cut) ui::whole_on_window_hover(app.status, ui::HoverText::status);
}

void centered_label(std::string_view text, TextStyle style = TextStyle::body) {
  ui::center_next(ui::label_size(text, style).x);
  ui::label(text, style);
}

void login_screen(App& app) {
  ui::want_glyphs(app.gateway_url);
  ui::want_glyphs(app.drive_url);
  ui::space(54);
  centered_label("Вход через Orvo Drive", TextStyle::heading);
  ui::space(8);
  centered_label("Orvo Drive — единый локальный агент ORVO OS: он обслуживает все приложения");
  centered_label("экосистемы, хранит вашу сессию Orvo ID и device-ключи.");
  centered_label("Код расшифровывается локально — шлюз хранит только шифротекст.");
  ui::space(6);
  centered_label("При подключении приложение само проверит, установит и запустит Orvo Drive.", TextStyle::weak);
  ui::space(14);
  {
    constexpr char kGatewayLabel[] = "Шлюз Vantrel";
    constexpr char kDriveLabel[] = "Orvo Drive (локальный)";
    const float first = std::max(ui::label_size(kGatewayLabel).x, ui::label_size(kDriveLabel).x);
    constexpr float kColumnGap = 12.0f;
    ui::center_next(first + kColumnGap + kFieldWidth);
    ui::TwoColumnGrid grid(view_ids::kLoginGrid, first, kColumnGap, 8.0f);
    grid.first_cell();
    ui::label(kGatewayLabel);
    grid.second_cell();
    ui::text_field(view_ids::kGatewayField, app.gateway_url, kFieldWidth);
    grid.first_cell();
    ui::label(kDriveLabel);
    grid.second_cell();
    ui::text_field(view_ids::kDriveField, app.drive_url, kFieldWidth);
  }
  ui::space(14);
  ui::center_next(ui::button_size(kConnect).x);
  if (operation_button(app, kConnect)) ui::start(Operation::connect, "", [&] { app.start_connect(); });
}

std::string repo_entry_text(const Repo& repo, bool* cut) {
  std::string text = ui::row_text(repo.id, cut);
  if (repo.ci) text += *repo.ci ? "  ✓" : "  ✗";
  return text;
}

void repo_panel(App& app) {
  ui::label("Репозитории", TextStyle::heading);
  ui::separator();
  if (app.repos.empty()) {
    ui::label("Нет репозиториев.", TextStyle::weak);
    return;
  }
  // This frame draws the list as it was when the panel began, whatever an open does to it: the
  // list is copied when a click starts an operation, before the operation runs.
  const std::vector<Repo>* shown = &app.repos;
  std::optional<std::vector<Repo>> before_click;
  ui::visible_rows(shown->size(), [&](std::size_t i) {
    const Repo& repo = (*shown)[i];
    bool cut = false;
    const std::string entry = repo_entry_text(repo, &cut);
    ui::want_glyphs(entry);
    const bool highlighted = app.selected && *app.selected == repo.id;
    const bool clicked = ui::selectable(entry, highlighted, static_cast<int>(i));
    if (cut) ui::whole_on_hover(repo.id, ui::HoverText::name);
    if (clicked) {
      before_click = *shown;
      shown = &*before_click;
      const std::string id = repo.id;
      ui::start(Operation::open_repo, id, [&] { app.start_open_repo(id); });
      file_list_replaced();
    }
  });
}

bool showing_file(const App& app) { return app.selected_file && *app.selected_file < app.files.size(); }

void file_view(App& app) {
  if (showing_file(app)) {
    if (file_content_view(app)) return;  // Markdown rendered, images, binary files
    static ui::FileView view;
    // Colours for the file shown only, as far as its colour thread has got.
    ui::Highlighter& colors = ui::shown_file_colors();
    const auto& [path, text] = app.files[*app.selected_file];
    reveal_search_result(view, *app.selected_file, text);  // a search result clicked
    colors.show(path, text);
    colors.poll();
    if (!colors.complete()) request_frame();  // colours still fill in: keep drawing at the display's pace
    view.set_colors(&colors);
    ui::mono_file(view, text);
    return;
  }
  ui::shown_file_colors().show("", "");  // no file shown: its colouring is abandoned
  ui::space(10);
  ui::label("Выберите файл. Он расшифрован на этом устройстве.");
}

// The message's first line, looked for only as far as a row reaches.
std::string_view first_line_of(std::string_view message) {
  std::string_view first_line = message.substr(0, message.substr(0, ui::kRowBytes + 1).find('\n'));
  if (first_line.size() <= ui::kRowBytes && first_line.ends_with('\r')) first_line.remove_suffix(1);
  return first_line;
}

// "a1b2c3d · Ann · First line of the message": which version of the repository is shown. Sets
// *cut when the line leaves part of the author or of the message's first line out.
std::string commit_line(const HeadCommit& head, bool* cut) {
  bool author_cut = false;
  bool message_cut = false;
  bool line_cut = false;
  std::string line = head.id.substr(0, 7) + " · " + ui::row_text(head.author, &author_cut) + " · " +
                     ui::row_text(first_line_of(head.message), &message_cut);
  if (line.size() > ui::kRowBytes) line = ui::clip(line, ui::kRowBytes, &line_cut);
  *cut = author_cut || message_cut || line_cut;
  return line;
}

void repo_view(App& app) {
  if (!app.selected) {
    ui::space(20);
    ui::label("Выберите репозиторий, чтобы расшифровать и просмотреть его локально.");
    return;
  }
  bool cut = false;
  const std::string heading = ui::row_text(*app.selected, &cut);
  ui::want_glyphs(heading);
  ui::label(heading, TextStyle::heading);
  if (cut) ui::whole_on_hover(*app.selected, ui::HoverText::name);
  if (app.head_commit) {
    const std::string line = commit_line(*app.head_commit, &cut);
    ui::want_glyphs(line);
    ui::label(line, TextStyle::weak);
    if (cut && ImGui::IsItemHovered()) {
      const HeadCommit& head = *app.head_commit;
      ui::whole_on_hover(head.id.substr(0, 7) + " · " + head.author + " · " + std::string(first_line_of(head.message)),
                         ui::HoverText::name);
    }
  }
  const bool history = history_view::toggles(app);
  ui::separator();
  if (history) return history_view::panel(app);
  ui::PanelLayout rest = ui::PanelLayout::in_current_window();
  rest.left_panel(view_ids::kFilePanel, ui::Scroll::vertical, [&] { search_button(); file_panel(app); });
  if (showing_file(app)) rest.top_bar(view_ids::kBreadcrumb, ImGui::GetFrameHeight(), [&] { file_breadcrumb(app); });
  rest.central(view_ids::kFileView, showing_file(app) ? ui::Scroll::both : ui::Scroll::none, [&] { if (!search_view(app)) file_view(app); });
  ui::end_tab_stops();
}

}  // namespace

void App::update() {
  poll_operation();  // a finished operation's outcome lands before anything is drawn from App
  ui::zoom_keys();  // the new size shows from the next frame, once the atlas is built at it
  ui::PanelLayout::full_window(view_ids::kHost, [&](ui::PanelLayout& layout) {
    const float top_height = std::max(ui::label_size("Vantrel", TextStyle::heading).y, ImGui::GetFrameHeight());
    layout.top_bar(view_ids::kTopBar, top_height, [&] { top_bar(*this); });
    // An operation started in the top bar has already changed App: the rest of this frame
    // (the status line, the choice of view) shows its outcome.
    layout.bottom_bar(view_ids::kStatusBar, ui::label_size("", TextStyle::weak).y, [&] { status_bar(*this); });
    if (operation_running()) request_frame();  // its progress moves without input
    if (!token) {
      layout.central(view_ids::kMain, ui::Scroll::none, [&] { login_screen(*this); });
      return;
    }
    layout.left_panel(view_ids::kRepoPanel, ui::Scroll::vertical, [&] { repo_panel(*this); });
    layout.central(view_ids::kMain, ui::Scroll::none, [&] { repo_view(*this); });
  });
}

}  // namespace vantrel::desktop
